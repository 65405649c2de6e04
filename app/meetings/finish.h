#pragma once
// Finishing a stopped meeting: waits for every chunk task, removes the microphone's echoes, tells
// the other side's voices apart and names them, builds the transcript, writes the notes, stores
// the meeting once as "ready" or "failed" and tells the user.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/meeting_state.h"
#include "meetings/report.h"
#include "records/settings.h"

namespace quintava {

// The segments in start order with the other side numbered (when its voices differ) and named.
Task<std::vector<TranscriptSegment>> label_speakers(std::vector<TranscriptSegment> segments, Settings settings);

// The lines of the notes that are open action items ("- [ ]" after leading white space).
std::size_t count_action_items(std::string_view notes);

// What the user is told about a finished meeting.
struct FinishReport {
  std::string title;  // of the notification
  std::string body;
  platform::PillPhase phase = platform::PillPhase::done;  // of the recording bar's message
  std::string message;  // as the bar shows it
};

// The report for a finished meeting: not stored (`store_error`: it waits in memory), failed (no
// speech), notes that could not be written (`notes_error`), or notes written.
FinishReport finish_report(const Meeting& meeting, const std::optional<std::string>& notes_error,
                           const std::optional<std::string>& store_error = std::nullopt);

class UnfinishedMeeting;

// The finishing task of one stopped meeting, which it owns from the stop on. It stores the meeting
// unless the program's end claimed `unfinished` first (the end then stores what the meeting holds).
Task<void> finish_meeting_task(MeetingApp app, Settings settings, Meeting meeting, std::optional<std::string> choice,
                               ChunkTaskList chunk_tasks, SegmentList segments,
                               std::shared_ptr<UnfinishedMeeting> unfinished = nullptr);

}  // namespace quintava
