/*
 * Keeps at most one recording meeting in a slot and carries it from start to stop. The start opens
 * the captures, launches a detached loop and fills the slot; loop and slot share the source,
 * segment and task lists and a running flag, so the loop can finish its pass after the slot is
 * emptied. The stop empties the slot first, which leaves one caller as owner, then lowers the
 * flag, drains the captures and passes the lists on. The chosen template lives outside the slot,
 * matched by meeting id, and its lock is not taken while the slot's is held.
 */
#include "meetings/running.h"

#include <condition_variable>
#include <mutex>

#include "base/random.h"
#include "common/fatal.h"
#include "meetings/chunks.h"
#include "meetings/ending.h"
#include "meetings/finish.h"
#include "meetings/meetings_file.h"
#include "meetings/samples.h"
#include "meetings/sound_loss.h"
#include "meetings/start_time.h"
#include "meetings/templates.h"
#include "meetings/transcript.h"
#include "platform/platform.h"
#include "speech/api.h"

namespace quintava {

namespace {

using namespace std::chrono_literals;

constexpr auto kLoopPause = 2s;
constexpr float kHeardLevel = 0.004f;
constexpr auto kQuietMicrophone = 600s;
constexpr auto kQuietOtherSide = 240s;

// `running_meeting`: the meeting that records now, behind the running-meeting lock.
struct RunningSlot {
  std::mutex lock;
  // Empty means that no meeting records; there is no separate flag for it in the slot.
  std::optional<MeetingState> state;
  std::condition_variable started;  // told when a meeting starts
};

RunningSlot& running_meeting() {
  // Never destroyed: the tray's refresh thread may still wait on it as the process exits.
  static RunningSlot& slot = *new RunningSlot;
  return slot;
}

// The template chosen during a meeting, with the id of that meeting.
struct TemplateChoice {
  std::string meeting_id;
  std::string template_id;
};

Guarded<std::optional<TemplateChoice>>& template_override() {
  static Guarded<std::optional<TemplateChoice>> choice;
  return choice;
}

struct LoopInputs {
  // Not owned: the loop runs on a detached thread and must not keep the page host alive (and so
  // destroy it on this thread) once the program has let it go.
  std::weak_ptr<platform::PageHost> app;
  Settings settings;
  MeetingClock started;
  SourceList sources;
  SegmentList segments;
  ChunkTaskList chunk_tasks;
  RunningFlag running;
  std::string meeting_id;
};

// The flag is read before the pause, so a stop during the sleep is still followed by one pass of
// cutting and recovery. That pass must cope with a source list the stop has already emptied.
void meeting_loop_thread(LoopInputs in) {
  MeetingAutoStop quiet(in.started.now());
  while (in.running->load()) {
    in.started.clock->sleep_for(kLoopPause);
    cut_meeting_chunks(in.started, in.sources, in.settings, in.segments, in.chunk_tasks);
    recover_lost_sound(in.started, in.sources, in.settings, in.segments, in.chunk_tasks, in.app);
    if (!in.settings.autoStopMeetings) continue;
    const TimePoint now = in.started.now();
    in.sources->with([&](std::vector<MeetingSource>& list) {
      for (const MeetingSource& source : list) {
        float level = 0;
        {
          // Locks nest here as list, then capture; the capture's is released before the level is
          // judged.
          std::lock_guard guard(source.capture.state->lock);
          level = source.capture.state->level;
        }
        quiet.observe(source.speaker, level, now);
      }
    });
    if (quiet.due(now) && in.running->load()) {
      // The id ties the stop to this loop's own meeting: if that one was ended and another started
      // since the check, the new one goes on recording.
      finish_meeting_notes(in.app.lock(), in.settings, in.meeting_id);
      return;
    }
  }
}

}  // namespace

// With 1,600,000 samples (100 s) and a duration of 130, the first piece starts at 130 - 100 = 30
// s. The pieces are 720,000 samples at 30 s, 720,000 at 75 s and 160,000 at 120 s, so the last
// ends at 130. A count of 0 gives no pieces.
std::vector<LeftoverPiece> leftover_pieces(std::size_t count, double duration) {
  std::vector<LeftoverPiece> pieces;
  double start = std::max(duration - static_cast<double>(count) / static_cast<double>(kMeetingRate), 0.0);
  for (std::size_t at = 0; at < count; at += kLongestChunk) {
    const std::size_t length = std::min(count - at, kLongestChunk);
    pieces.push_back({at, length, start});
    start += static_cast<double>(length) / static_cast<double>(kMeetingRate);
  }
  return pieces;
}

void transcribe_rest(const std::vector<float>& samples, double end, const std::string& speaker,
                     const Settings& settings, const SegmentList& segments, const ChunkTaskList& chunk_tasks) {
  for (const LeftoverPiece& piece : leftover_pieces(samples.size(), end)) {
    const auto first = samples.begin() + static_cast<std::ptrdiff_t>(piece.offset);
    // Each piece is copied out, so a task does not depend on `samples`, which may be a temporary
    // of the caller.
    start_chunk_task(chunk_tasks, std::vector<float>(first, first + static_cast<std::ptrdiff_t>(piece.length)),
                     settings, segments, speaker, piece.start);
  }
}

void MeetingAutoStop::observe(const std::string& speaker, float level, TimePoint now) {
  // The negated comparison makes a level that is not a number count as quiet. Below, each speaker
  // other than `kThem` counts as the microphone.
  if (!(level > kHeardLevel)) return;
  if (speaker == kThem)
    them_heard_ = now;
  else
    mic_heard_ = now;
}

bool MeetingAutoStop::due(TimePoint now) const {
  // Once set, this side alone decides: heard last at 100 s, the meeting is due just after 340 s,
  // even if the microphone was heard at 330 s.
  if (them_heard_) return now - *them_heard_ > kQuietOtherSide;
  return now - mic_heard_ > kQuietMicrophone;
}

Outcome<std::optional<std::string>> start_meeting_notes(const MeetingApp& app, const Settings& settings) {
  RunningSlot& slot = running_meeting();
  // Held from this check until the slot is filled, so two starts at once cannot both open the
  // captures. The price is that other looks at the slot wait while the devices open.
  std::unique_lock guard(slot.lock);
  if (slot.state) return Outcome<std::optional<std::string>>::success(std::nullopt);
  // Without a speech engine nothing recorded could become notes: refused before anything records,
  // with the text a dictation gives.
  if (auto refusal = speech_engine_refusal(settings))
    return Outcome<std::optional<std::string>>::failure(std::string(*refusal));

  // The microphone is required and its failure ends the start with nothing stored; a failure of
  // the system audio further down becomes a warning and the meeting goes on with one source.
  auto microphone = start_capture(MicrophoneSource{settings.inputDevice});
  if (auto* error = std::get_if<std::string>(&microphone)) return Outcome<std::optional<std::string>>::failure(*error);
  std::vector<MeetingSource> sources;
  sources.push_back({std::move(std::get<CaptureHandle>(microphone)), kYou, MicrophoneSource{settings.inputDevice}, {}, {}});
  std::optional<std::string> warning;
  auto system_audio = start_capture(SystemAudioSource{});
  if (auto* error = std::get_if<std::string>(&system_audio))
    warning = "Recording your mic only: " + *error;
  else
    sources.push_back({std::move(std::get<CaptureHandle>(system_audio)), kThem, SystemAudioSource{}, {}, {}});

  const MeetingStartTime stamp = meeting_start_time(std::chrono::system_clock::now());
  Meeting meeting;
  meeting.id = new_uuid_v4();
  meeting.title = stamp.title;
  meeting.date = stamp.date;
  meeting.status = kStatusRecording;
  // Set from whether the system audio opened at the start; rewriting the notes later passes the
  // stored value to the notes writer.
  meeting.heardCall = !warning;
  upsert_meeting(meeting);  // a failed write does not stop the meeting (it is logged)

  MeetingState state{meeting,
                     {},
                     make_shared_guarded(std::move(sources)),
                     make_shared_guarded(std::vector<TranscriptSegment>{}),
                     make_shared_guarded(std::vector<TaskHandle>{}),
                     std::make_shared<std::atomic<bool>>(true)};
  // Set before the loop's inputs are built, since the loop takes its own copy of the clock and
  // measures from it.
  state.started = MeetingClock::start();
  // The shared lists and the flag are copied here, before `state` is moved into the slot and can
  // no longer be read.
  spawn_detached([in = LoopInputs{app, settings, state.started, state.sources, state.segments, state.chunk_tasks,
                                state.running, meeting.id}]() mutable { meeting_loop_thread(std::move(in)); });
  slot.state = std::move(state);
  // Released before the calls below: refreshing the menu item locks the slot again through
  // `meeting_is_running`, and this mutex cannot be locked twice by one thread.
  guard.unlock();
  slot.started.notify_all();

  if (warning)
    show_meeting_pill(app, settings, platform::PillPhase::done, *warning, 5);
  else
    show_meeting_pill(app, settings, platform::PillPhase::done, "Meeting notes started", 2);
  announce_meetings_changed();
  refresh_meeting_menu_item(app);
  return Outcome<std::optional<std::string>>::success(std::move(warning));
}

std::optional<StoppedMeeting> stop_running_meeting(const Settings& settings,
                                                  const std::optional<std::string>& only_id) {
  std::optional<MeetingState> taken;
  {
    RunningSlot& slot = running_meeting();
    std::lock_guard guard(slot.lock);
    if (!slot.state || (only_id && slot.state->meeting.id != *only_id)) return std::nullopt;
    taken = std::move(slot.state);
    // Moving out of an optional leaves it holding a value, so without the reset the slot would
    // still count as a running meeting.
    slot.state.reset();
  }
  MeetingState& state = *taken;
  state.running->store(false);
  StoppedMeeting stopped{state.meeting, take_template_override(state.meeting.id), state.chunk_tasks, state.segments};
  // Read before the captures are drained, so the time that takes is not counted; it is also the
  // end from which the leftover samples are placed.
  stopped.meeting.duration = state.started.seconds();
  stopped.meeting.status = kStatusProcessing;

  std::vector<MeetingSource> sources = state.sources->with([](std::vector<MeetingSource>& list) {
    std::vector<MeetingSource> out = std::move(list);
    // A moved-from vector has no promised content; the clear ensures that the loop's last pass
    // finds no source. The captures are then stopped outside the list's lock.
    list.clear();
    return out;
  });
  std::vector<SoundGap> gaps;
  for (MeetingSource& source : sources) {
    // Must come before `stop_capture`, which takes the handle whose state is read here. If a
    // stream ended at 95 s of a 100 s meeting and the loop has not noticed yet, its leftovers end
    // at 95 and a gap runs from there.
    const SourceEnd end = source_end(state.started, source, stopped.meeting.duration);
    if (end.gap) gaps.push_back(*end.gap);
    // Gaps of sound that had come back but were still waiting for another source; no later pass
    // will write them.
    gaps.insert(gaps.end(), source.unmarked.begin(), source.unmarked.end());
    transcribe_rest(stop_capture(std::move(source.capture)), end.samples_end, source.speaker, settings, state.segments,
                    state.chunk_tasks);
  }
  // All sources' gaps go in with one call, so that overlapping ones join: losses at 60 s and 61 s
  // that both last to the end give one note at 60.
  mark_sound_gaps(state.segments, std::move(gaps));
  return stopped;
}

void finish_meeting_notes(const MeetingApp& app, const Settings& settings, const std::optional<std::string>& only_id) {
  std::optional<StoppedMeeting> stopped = stop_running_meeting(settings, only_id);
  // When the loop and the user stop the same meeting, one of them gets it and the other leaves
  // here, so the finishing starts once.
  if (!stopped) return;
  // Tracked until its finishing stores it, so that an end of the program meanwhile stores it.
  auto unfinished = UnfinishedMeeting::track(stopped->meeting, stopped->chunk_tasks, stopped->segments);
  store_meeting_unless_deleted(stopped->meeting);

  show_meeting_pill(app, settings, platform::PillPhase::processing, "Writing meeting notes\u2026", 3);
  announce_meetings_changed();
  // The slot is empty by now, so the item goes back to its text without a running time.
  refresh_meeting_menu_item(app);
  TaskHandle::start(finish_meeting_task(app, settings, std::move(stopped->meeting), std::move(stopped->choice),
                                        stopped->chunk_tasks, stopped->segments, std::move(unfinished)));
}

std::optional<std::string> toggle_meeting_notes(const MeetingApp& app, Guarded<Settings>& shared) {
  // Works on a copy, so the shared settings are not locked while captures open or stop.
  const Settings settings = shared.copy();
  if (!meeting_is_running()) {
    auto started = start_meeting_notes(app, settings);
    if (!started.ok()) return started.error();
    // A microphone-only warning is not returned, because the start has already shown it on the
    // bar.
    return std::nullopt;
  }
  finish_meeting_notes(app, settings);
  return std::nullopt;
}

void wait_for_running_meeting() {
  RunningSlot& slot = running_meeting();
  std::unique_lock guard(slot.lock);
  // The condition covers a start that came before the wait and wake-ups without cause. A meeting
  // that ends before this thread gets the lock is missed, and the wait goes on.
  slot.started.wait(guard, [&slot] { return slot.state.has_value(); });
}

bool meeting_is_running() {
  RunningSlot& slot = running_meeting();
  std::lock_guard guard(slot.lock);
  return slot.state.has_value();
}

std::optional<Duration> meeting_elapsed() {
  RunningSlot& slot = running_meeting();
  std::lock_guard guard(slot.lock);
  if (!slot.state) return std::nullopt;
  return slot.state->started.elapsed();
}

std::optional<std::string> running_meeting_id() {
  RunningSlot& slot = running_meeting();
  std::lock_guard guard(slot.lock);
  if (!slot.state) return std::nullopt;
  return slot.state->meeting.id;
}

std::pair<bool, double> running_meeting_status() {
  const bool running = meeting_is_running();
  const auto elapsed = meeting_elapsed();
  // A meeting that ends between the looks gives {true, 0}; one that starts between them gives
  // {false, its first moments}.
  return {running, elapsed ? std::chrono::duration<double>(*elapsed).count() : 0.0};
}

std::vector<std::string> live_transcript_lines() {
  std::vector<TranscriptSegment> segments;
  {
    RunningSlot& slot = running_meeting();
    std::lock_guard guard(slot.lock);
    if (!slot.state) return {};
    // Copied under the slot's lock and then the list's; sorting and formatting work on the copy,
    // so the shared order stays as it is. The sort matters because sound notes are appended late:
    // one for 60 s may stand behind a piece from 90 s.
    segments = slot.state->segments->copy();
  }
  sort_segments_by_start(segments);
  return format_segment_lines(segments);
}

std::string current_meeting_template() {
  const std::optional<std::string> id = running_meeting_id();
  return template_override().with([&id](std::optional<TemplateChoice>& choice) {
    // A choice left from another meeting does not match the id and gives the default, as does
    // having no meeting.
    return choice && id && choice->meeting_id == *id ? choice->template_id : std::string(kDefaultTemplate);
  });
}

void set_meeting_template_impl(const std::string& template_id) {
  if (!is_meeting_template(template_id)) return;
  const std::optional<std::string> id = running_meeting_id();
  if (!id) return;
  // If the meeting ends just before this, the choice stays under its old id: the readers ignore it
  // and the next take clears it.
  template_override().with([&](std::optional<TemplateChoice>& choice) { choice = TemplateChoice{*id, template_id}; });
}

std::optional<std::string> take_template_override(const std::string& id) {
  return template_override().with([&id](std::optional<TemplateChoice>& choice) -> std::optional<std::string> {
    std::optional<std::string> taken;
    if (choice && choice->meeting_id == id) taken = std::move(choice->template_id);
    choice.reset();
    return taken;
  });
}

MeetingClock MeetingClock::start() {
  auto clock = platform::current().clock;
  // Read before the clock is moved into the result; start and later times then come from the same
  // clock.
  const TimePoint now = clock->now();
  return {std::move(clock), now};
}

}  // namespace quintava
