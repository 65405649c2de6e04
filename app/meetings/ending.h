#pragma once
// What becomes of the meetings when the program ends. A stopped meeting is tracked until its
// finishing has stored it; when the program ends (the tray's Quit, an end signal, the loss of the
// display), the running meeting is stopped, every tracked meeting is stored within a bounded time
// with the transcript of what was transcribed by then (status "interrupted"), and what waits
// unsaved is written once more. At the next start, a record that a program left "recording" or
// "processing" (it ended without that) is marked "interrupted", never shown as still recording.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "meetings/meeting_state.h"
#include "records/settings.h"

namespace quintava {

// A stopped meeting whose finishing has not stored it yet, tracked while this object lives (its
// finishing holds it).
class UnfinishedMeeting {
 public:
  // Tracks `meeting` (as its finishing was handed it) with the lists its transcript comes from.
  static std::shared_ptr<UnfinishedMeeting> track(Meeting meeting, ChunkTaskList chunk_tasks, SegmentList segments);
  ~UnfinishedMeeting();
  UnfinishedMeeting(const UnfinishedMeeting&) = delete;
  UnfinishedMeeting& operator=(const UnfinishedMeeting&) = delete;

  // True for the first caller only: the one that stores the meeting (its finishing, or the end).
  bool claim();

  const Meeting& meeting() const { return meeting_; }
  const ChunkTaskList& chunk_tasks() const { return chunk_tasks_; }
  const SegmentList& segments() const { return segments_; }

 private:
  UnfinishedMeeting(Meeting meeting, ChunkTaskList chunk_tasks, SegmentList segments)
      : meeting_(std::move(meeting)), chunk_tasks_(std::move(chunk_tasks)), segments_(std::move(segments)) {}
  Meeting meeting_;
  ChunkTaskList chunk_tasks_;
  SegmentList segments_;
  std::atomic<bool> claimed_{false};
};

// How many stopped meetings are tracked now.
std::size_t unfinished_meeting_count();

// The program ends: stops the running meeting, waits up to `patience` (on the steady clock) for the
// transcription of every tracked meeting's chunks, stores each one the end claims as "interrupted"
// with the transcript of what was transcribed (its error says what is missing), and writes what
// waits unsaved. The number of meetings stored.
std::size_t store_meetings_at_end(const Settings& settings, std::chrono::steady_clock::duration patience);

// At start, before any meeting records: marks every record left "recording" or "processing" as
// "interrupted", with an error that says so. The error text of the store, or nothing.
std::optional<std::string> mark_interrupted_meetings();

}  // namespace quintava
