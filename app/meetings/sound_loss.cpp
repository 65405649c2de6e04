#include "meetings/sound_loss.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

#include "dictation/bar_message.h"
#include "meetings/running.h"
#include "platform/audio.h"
#include "platform/page_host.h"

namespace quintava {

namespace {

constexpr double kTellAfter = 6;   // seconds without sound before the user is told
constexpr double kJoinWithin = 2;  // the gaps of two sources this close (a loop pass) are one
// A side whose sound comes back within this many seconds after the other's belongs to the same
// outage (its new capture started a few loop passes later).
constexpr double kSameOutage = 6;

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

// A message on the bar and the same news as a notification, which tells it whole where the bar
// shows it short.
void tell(const std::weak_ptr<platform::PageHost>& host, const Settings& settings, platform::PillPhase phase,
          const std::string& message, const platform::Notification& notification) {
  const auto app = host.lock();
  show_meeting_pill(app, settings, phase, bar_message_text(message), 5);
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
  std::vector<SoundGap> gaps;  // to mark now: no source's sound is away any more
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
        source.unmarked.push_back({lost.since, attempts[k].at, lost.why, source.speaker});
        if (lost.told && !back_cause) back_cause = cause_text(lost.why, source.speaker);
        source.capture = std::move(*attempts[k].capture);
        source.lost.reset();
      } else if (!lost.told && now - lost.since >= kTellAfter) {
        lost.told = true;
        if (!lost_cause) lost_cause = cause_text(lost.why, source.speaker);
      }
    }
    // A side whose sound came back waits for the others', so that one outage is one note.
    if (std::ranges::any_of(list, [](const MeetingSource& source) { return source.lost.has_value(); })) return;
    for (MeetingSource& source : list) {
      gaps.insert(gaps.end(), source.unmarked.begin(), source.unmarked.end());
      source.unmarked.clear();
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

namespace {

// When the sound came back on a side after every side of the outage had lost it at once; nothing
// when the sides were not all lost at once, or none came back.
std::optional<double> first_return_after_all_lost(const std::vector<SoundGap>& outage) {
  std::vector<std::string> sides;
  for (const SoundGap& gap : outage)
    if (std::ranges::find(sides, gap.speaker) == sides.end()) sides.push_back(gap.speaker);
  if (sides.size() < 2) return std::nullopt;
  // The moments a side's sound went (+1) and came back (-1); a side's own gaps never overlap. At one
  // moment a loss counts before a return.
  std::vector<std::pair<double, int>> moments;
  for (const SoundGap& gap : outage) {
    moments.emplace_back(gap.start, +1);
    if (gap.end) moments.emplace_back(*gap.end, -1);
  }
  std::ranges::sort(moments, [](const auto& a, const auto& b) {
    return a.first < b.first || (a.first == b.first && a.second > b.second);
  });
  std::size_t away = 0;
  bool all_away = false;
  for (const auto& [at, change] : moments) {
    away = static_cast<std::size_t>(static_cast<long>(away) + change);
    if (away == sides.size()) all_away = true;
    if (all_away && change < 0) return at;
  }
  return std::nullopt;
}

// The one note of an outage: from its first loss; until the sound came back on a side when both
// were lost at once and the others came back soon after, else until the last came back.
SoundGap outage_note(const std::vector<SoundGap>& outage) {
  SoundGap note = outage.front();
  for (const SoundGap& gap : outage) {
    if (note.end) note.end = gap.end ? std::optional(std::max(*note.end, *gap.end)) : std::nullopt;
    // The server's end explains the other side's too.
    if (gap.why == platform::sound_server_gone_error) note.why = gap.why;
  }
  const std::optional<double> back = first_return_after_all_lost(outage);
  if (!back) return note;
  const bool others_soon = std::ranges::all_of(outage, [&](const SoundGap& gap) {
    return gap.end && *gap.end <= *back + kSameOutage;
  });
  if (others_soon) note.end = back;
  return note;
}

}  // namespace

std::vector<SoundGap> sound_gap_notes(std::vector<SoundGap> gaps) {
  std::ranges::stable_sort(gaps, {}, &SoundGap::start);
  std::vector<SoundGap> notes;
  std::vector<SoundGap> outage;
  std::optional<double> outage_end;  // the latest end so far; nothing: to the meeting's end
  for (SoundGap& gap : gaps) {
    const bool joins = !outage.empty() && (!outage_end || gap.start <= *outage_end + kJoinWithin);
    if (!outage.empty() && !joins) {
      notes.push_back(outage_note(outage));
      outage.clear();
    }
    if (outage.empty())
      outage_end = gap.end;
    else if (outage_end)
      outage_end = gap.end ? std::optional(std::max(*outage_end, *gap.end)) : std::nullopt;
    outage.push_back(std::move(gap));
  }
  if (!outage.empty()) notes.push_back(outage_note(outage));
  return notes;
}

void mark_sound_gaps(const SegmentList& segments, std::vector<SoundGap> gaps) {
  if (gaps.empty()) return;
  const std::vector<SoundGap> notes = sound_gap_notes(std::move(gaps));
  segments->with([&](std::vector<TranscriptSegment>& list) {
    for (const SoundGap& note : notes) list.push_back({kNoSpeaker, sound_gap_text(note), std::nullopt, note.start});
  });
}

std::string sound_gap_text(const SoundGap& gap) {
  const std::string cause = cause_text(gap.why, gap.speaker);
  if (!gap.end) return "(No sound was recorded from here to the end \u2014 " + cause + ")";
  return "(No sound was recorded for " + duration_text(*gap.end - gap.start) + " \u2014 " + cause + ")";
}

}  // namespace quintava
