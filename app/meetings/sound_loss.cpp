#include "meetings/sound_loss.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

#include "meetings/running.h"
#include "platform/audio.h"
#include "platform/page_host.h"

namespace quintava {

namespace {

constexpr double kTellAfter = 6;   // seconds without sound before the user is told
constexpr double kJoinWithin = 2;  // the gaps of two sources this close (a loop pass) are one

// What went away, in the user's words.
std::string cause_text(const std::string& why, const std::string& speaker) {
  if (why == platform::sound_server_gone_error) return "the sound server stopped";
  if (why == platform::device_gone_error)
    return speaker == kThem ? "the speakers went away" : "the microphone went away";
  return "the recording stopped";
}

// A capture whose stream has ended: when its sound stopped, in seconds from the meeting's start,
// and why.
struct Ended {
  double since = 0;
  std::string why;
};

std::optional<Ended> ended_sound(const MeetingClock& started, const MeetingSource& source) {
  CaptureState& capture = *source.capture.state;
  std::lock_guard guard(capture.lock);
  if (!capture.lost) return std::nullopt;
  const double since = std::chrono::duration<double>(capture.lost->at - started.started).count();
  return Ended{std::max(since, 0.0), capture.lost->why};
}

// A capture that holds nothing and has no device: a lost source's until a new one starts.
CaptureHandle idle_capture() {
  CaptureHandle handle;
  handle.state = std::make_shared<CaptureState>();
  return handle;
}

std::string duration_text(double seconds) {
  const auto whole = static_cast<long>(std::max(1.0, std::ceil(seconds)));
  if (whole < 60) return std::to_string(whole) + " s";
  const long rest = whole % 60;
  return std::to_string(whole / 60) + " min" + (rest ? " " + std::to_string(rest) + " s" : "");
}

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// A message on the bar and the same news as a notification.
void tell(const std::weak_ptr<platform::PageHost>& host, const Settings& settings, platform::PillPhase phase,
          const std::string& message, const platform::Notification& notification) {
  const auto app = host.lock();
  show_meeting_pill(app, settings, phase, message, 5);
  if (app) app->notify(notification);
}

}  // namespace

void recover_lost_sound(const MeetingClock& started, const SourceList& sources, const Settings& settings,
                        const SegmentList& segments, const ChunkTaskList& chunk_tasks,
                        const std::weak_ptr<platform::PageHost>& app) {
  // Notes the captures whose streams ended, and which sources want a new one (by place in the list).
  std::vector<std::pair<std::size_t, CaptureSource>> wanted;
  sources->with([&](std::vector<MeetingSource>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      MeetingSource& source = list[i];
      if (!source.lost) {
        const std::optional<Ended> ended = ended_sound(started, source);
        if (!ended) continue;
        transcribe_rest(stop_capture(std::move(source.capture)), ended->since, source.speaker, settings, segments,
                        chunk_tasks);
        source.capture = idle_capture();
        source.lost = LostSound{ended->since, ended->why};
      }
      wanted.emplace_back(i, source.source);
    }
  });
  if (wanted.empty()) return;

  struct Attempt {
    std::optional<CaptureHandle> capture;
    double at = 0;  // when it started
  };
  std::vector<Attempt> attempts;
  for (const auto& [place, what] : wanted) {
    auto result = start_capture(what);
    Attempt attempt{std::nullopt, started.seconds()};
    if (auto* capture = std::get_if<CaptureHandle>(&result)) attempt.capture = std::move(*capture);
    attempts.push_back(std::move(attempt));
  }

  const double now = started.seconds();
  std::vector<SoundGap> gaps;
  std::optional<std::string> lost_cause;
  std::optional<std::string> back_cause;
  sources->with([&](std::vector<MeetingSource>& list) {
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      const std::size_t place = wanted[k].first;
      // Stopped meanwhile: the list was taken, and a new capture ends with its handle here.
      if (place >= list.size() || !list[place].lost) continue;
      MeetingSource& source = list[place];
      LostSound& lost = *source.lost;
      if (attempts[k].capture) {
        gaps.push_back({lost.since, attempts[k].at, lost.why, source.speaker});
        if (lost.told && !back_cause) back_cause = cause_text(lost.why, source.speaker);
        source.capture = std::move(*attempts[k].capture);
        source.lost.reset();
      } else if (!lost.told && now - lost.since >= kTellAfter) {
        lost.told = true;
        if (!lost_cause) lost_cause = cause_text(lost.why, source.speaker);
      }
    }
  });
  mark_sound_gaps(segments, std::move(gaps));

  if (lost_cause)
    tell(app, settings, platform::PillPhase::error, "The meeting isn't being recorded: " + *lost_cause,
         {"The meeting isn't being recorded", capitalised(*lost_cause) + ". Recording goes on once the sound is back."});
  else if (back_cause)
    tell(app, settings, platform::PillPhase::done, "The meeting is being recorded again",
         {"The meeting is being recorded again", "The transcript says where the sound was missing."});
}

SourceEnd source_end(const MeetingClock& started, const MeetingSource& source, double duration) {
  if (source.lost) return {duration, SoundGap{source.lost->since, std::nullopt, source.lost->why, source.speaker}};
  if (const std::optional<Ended> ended = ended_sound(started, source))
    return {ended->since, SoundGap{ended->since, std::nullopt, ended->why, source.speaker}};
  return {duration, std::nullopt};
}

void mark_sound_gaps(const SegmentList& segments, std::vector<SoundGap> gaps) {
  if (gaps.empty()) return;
  std::ranges::stable_sort(gaps, {}, &SoundGap::start);
  std::vector<SoundGap> joined;
  for (SoundGap& gap : gaps) {
    if (!joined.empty()) {
      SoundGap& last = joined.back();
      if (!last.end || gap.start <= *last.end + kJoinWithin) {
        if (last.end) last.end = gap.end ? std::optional(std::max(*last.end, *gap.end)) : std::nullopt;
        // The server's end explains the other side's too.
        if (gap.why == platform::sound_server_gone_error) last.why = gap.why;
        continue;
      }
    }
    joined.push_back(std::move(gap));
  }
  segments->with([&](std::vector<TranscriptSegment>& list) {
    for (const SoundGap& gap : joined) list.push_back({kNoSpeaker, sound_gap_text(gap), std::nullopt, gap.start});
  });
}

std::string sound_gap_text(const SoundGap& gap) {
  const std::string cause = cause_text(gap.why, gap.speaker);
  if (!gap.end) return "(No sound was recorded from here to the end \u2014 " + cause + ")";
  return "(No sound was recorded for " + duration_text(*gap.end - gap.start) + " \u2014 " + cause + ")";
}

}  // namespace quintava
