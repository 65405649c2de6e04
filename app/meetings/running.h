#pragma once
// The meeting that records now: its start (both captures, the stored record, the loop thread),
// the loop that cuts chunks every 2 s and stops a quiet meeting, and the stop, which hands the
// rest to the finishing task. One process-wide slot holds it behind the running-meeting lock.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meetings/meeting_state.h"
#include "meetings/outcome.h"
#include "meetings/report.h"
#include "records/settings.h"

namespace quintava {

// Starts a meeting, or does nothing when one records. Success carries the microphone-only warning
// when the system audio could not be captured; failure the refusal of a missing speech engine
// (`speech_engine_refusal`, before anything records) or the microphone's error text.
Outcome<std::optional<std::string>> start_meeting_notes(const MeetingApp& app, const Settings& settings);

// A meeting just stopped: its record (status "processing", its duration set), the template chosen
// during it, and its shared lists, to which chunk tasks for what the captures still held are added.
struct StoppedMeeting {
  Meeting meeting;
  std::optional<std::string> choice;
  ChunkTaskList chunk_tasks;
  SegmentList segments;
};

// Takes the running meeting (only the one with `only_id` when given) out of its slot, stops its
// captures and starts the transcription of what they still held; nothing when no such meeting
// records. Stores nothing and tells nobody.
std::optional<StoppedMeeting> stop_running_meeting(const Settings& settings,
                                                  const std::optional<std::string>& only_id = std::nullopt);

// Stops the running meeting (only the one with `only_id` when given), stores it as "processing"
// and starts its finishing. Nothing happens when no such meeting records.
void finish_meeting_notes(const MeetingApp& app, const Settings& settings,
                          const std::optional<std::string>& only_id = std::nullopt);

// The pieces into which the stop cuts a capture's remaining `count` samples: at most 45 s each, the
// first starting `count` samples before the meeting's end (not before 0), the others following it.
struct LeftoverPiece {
  std::size_t offset = 0;
  std::size_t length = 0;
  double start = 0;
  bool operator==(const LeftoverPiece&) const = default;
};
std::vector<LeftoverPiece> leftover_pieces(std::size_t count, double duration);

// Starts a chunk task for each piece of what a capture still held, the last piece ending `end`
// seconds after the meeting's start.
void transcribe_rest(const std::vector<float>& samples, double end, const std::string& speaker,
                     const Settings& settings, const SegmentList& segments, const ChunkTaskList& chunk_tasks);

// Starts or stops, from a copy of the shared settings; the start's failure text, or nothing.
std::optional<std::string> toggle_meeting_notes(const MeetingApp& app, Guarded<Settings>& settings);

// Whether a meeting records, and the time since it started (nothing when none records).
bool meeting_is_running();
// Blocks until a meeting records (returns at once while one does).
void wait_for_running_meeting();
std::optional<Duration> meeting_elapsed();

// The id of the running meeting, or nothing.
std::optional<std::string> running_meeting_id();

// [whether a meeting records, seconds since its start or 0], from two separate looks.
std::pair<bool, double> running_meeting_status();

// The running meeting's segments as one line each, in start order; empty without a meeting.
std::vector<std::string> live_transcript_lines();

// When a quiet meeting stops by itself: the microphone counts as heard at the start; once the
// other side has been heard, only it keeps the meeting going.
class MeetingAutoStop {
 public:
  explicit MeetingAutoStop(TimePoint start) : mic_heard_(start) {}
  // Notes a source's level at `now`: above 0.004 counts as heard.
  void observe(const std::string& speaker, float level, TimePoint now);
  // More than 600 s since the microphone was heard and the other side never was, or more than
  // 240 s since the other side was heard.
  bool due(TimePoint now) const;

 private:
  TimePoint mic_heard_;
  std::optional<TimePoint> them_heard_;
};

// The template chosen during the running meeting, tied to that meeting's id.
std::string current_meeting_template();
void set_meeting_template_impl(const std::string& template_id);
// Takes the choice made for meeting `id`; the choice is absent afterwards, whoever it was for.
std::optional<std::string> take_template_override(const std::string& id);

}  // namespace quintava
