#include "meetings/ending.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "meetings/meetings_file.h"
#include "meetings/running.h"
#include "meetings/speakers.h"
#include "meetings/transcript.h"

namespace quintava {

namespace {

// The tracked meetings; an entry lives as long as the finishing that holds it.
struct Tracked {
  std::mutex lock;
  std::condition_variable ended;  // an entry ended
  std::vector<std::weak_ptr<UnfinishedMeeting>> list;
  // The entries an end of the program claimed and stored: no end waits for their finishing.
  std::vector<std::weak_ptr<UnfinishedMeeting>> stored_at_end;

  // Drops the entries that ended; under `lock`.
  void forget_ended() {
    const auto ended_entry = [](const std::weak_ptr<UnfinishedMeeting>& entry) { return entry.expired(); };
    std::erase_if(list, ended_entry);
    std::erase_if(stored_at_end, ended_entry);
  }
};

Tracked& unfinished_meetings() {
  static auto* tracked = new Tracked;  // used until the process ends
  return *tracked;
}

// What the user reads about a meeting that the program's end cut short.
std::string interrupted_note(bool was_recording, bool transcribed, bool part_missing) {
  std::string note = was_recording ? "Quintava was closed during this meeting."
                                   : "Quintava was closed while this meeting's notes were being written.";
  note += transcribed ? " The transcript holds what was transcribed until then; choose a template to write notes "
                        "from it."
                      : " Nothing of it was transcribed.";
  if (part_missing) note += " The end of the recording could not be transcribed in time.";
  return note;
}

// The transcript of what the chunk tasks appended, with the other side's voices numbered; no
// names, which would need the network.
std::string transcript_so_far(const SegmentList& segments) {
  std::vector<TranscriptSegment> kept = remove_mic_echo(segments->copy());
  number_speakers(kept);
  return format_transcript(kept);
}

}  // namespace

std::shared_ptr<UnfinishedMeeting> UnfinishedMeeting::track(Meeting meeting, ChunkTaskList chunk_tasks,
                                                            SegmentList segments) {
  std::shared_ptr<UnfinishedMeeting> tracked(
      new UnfinishedMeeting(std::move(meeting), std::move(chunk_tasks), std::move(segments)));
  Tracked& all = unfinished_meetings();
  std::lock_guard guard(all.lock);
  all.forget_ended();
  all.list.push_back(tracked);
  return tracked;
}

UnfinishedMeeting::~UnfinishedMeeting() {
  Tracked& all = unfinished_meetings();
  {
    std::lock_guard guard(all.lock);
    all.forget_ended();
  }
  all.ended.notify_all();
}

bool UnfinishedMeeting::claim() { return !claimed_.exchange(true); }

std::size_t unfinished_meeting_count() {
  Tracked& all = unfinished_meetings();
  std::lock_guard guard(all.lock);
  return static_cast<std::size_t>(std::ranges::count_if(
      all.list, [](const std::weak_ptr<UnfinishedMeeting>& entry) { return !entry.expired(); }));
}

std::size_t store_meetings_at_end(const Settings& settings, std::chrono::steady_clock::duration patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::shared_ptr<UnfinishedMeeting> running;
  if (auto stopped = stop_running_meeting(settings))
    running = UnfinishedMeeting::track(std::move(stopped->meeting), stopped->chunk_tasks, stopped->segments);

  // The end claims every tracked meeting it finds, so that no finishing stores one while the end
  // waits; a finishing that claimed first stores its own meeting.
  // (A meeting is let go outside the lock: its end takes the lock.)
  Tracked& all = unfinished_meetings();
  std::vector<std::shared_ptr<UnfinishedMeeting>> found;
  {
    std::lock_guard guard(all.lock);
    for (const auto& entry : all.list) found.push_back(entry.lock());
  }
  std::vector<std::shared_ptr<UnfinishedMeeting>> claimed;
  for (auto& meeting : found)
    if (meeting && meeting->claim()) claimed.push_back(std::move(meeting));
  found.clear();
  {
    std::lock_guard guard(all.lock);
    all.stored_at_end.insert(all.stored_at_end.end(), claimed.begin(), claimed.end());
  }
  std::vector<bool> part_missing;
  for (const auto& meeting : claimed) {
    bool missing = false;
    for (const TaskHandle& task : meeting->chunk_tasks()->copy()) missing = !task.ended_by(deadline) || missing;
    part_missing.push_back(missing);
  }
  std::size_t stored = 0;
  for (std::size_t i = 0; i < claimed.size(); ++i) {
    Meeting meeting = claimed[i]->meeting();
    meeting.transcript = transcript_so_far(claimed[i]->segments());
    meeting.status = kStatusInterrupted;
    meeting.error = interrupted_note(claimed[i] == running, !meeting.transcript.empty(), part_missing[i]);
    if (!store_meeting_unless_deleted(meeting)) ++stored;
  }
  // A finishing that claimed its meeting first is storing it: the program ends after that store. (A
  // meeting that this end or an earlier one stored is waited for no more.)
  {
    std::unique_lock guard(all.lock);
    all.ended.wait_until(guard, deadline, [&] {
      return std::ranges::all_of(all.list, [&](const std::weak_ptr<UnfinishedMeeting>& entry) {
        return entry.expired() ||
               std::ranges::any_of(all.stored_at_end, [&](const std::weak_ptr<UnfinishedMeeting>& stored) {
                 return !entry.owner_before(stored) && !stored.owner_before(entry);
               });
      });
    });
  }
  flush_unsaved_meetings();
  return stored;
}

std::optional<std::string> mark_interrupted_meetings() {
  bool found = false;
  for (const Meeting& meeting : load_meetings())
    found = found || meeting.status == kStatusRecording || meeting.status == kStatusProcessing;
  if (!found) return std::nullopt;  // nothing to write
  return update_meetings([](std::vector<Meeting>& meetings) {
    for (Meeting& meeting : meetings) {
      if (meeting.status != kStatusRecording && meeting.status != kStatusProcessing) continue;
      const bool was_recording = meeting.status == kStatusRecording;
      meeting.status = kStatusInterrupted;
      if (meeting.error) continue;
      meeting.error = (was_recording ? std::string("Quintava ended during this meeting.")
                                     : std::string("Quintava ended while this meeting's notes were being written.")) +
                      (meeting.transcript.empty() ? " Its recording could not be saved."
                                                  : " Choose a template to write notes from the transcript.");
    }
  });
}

}  // namespace quintava
