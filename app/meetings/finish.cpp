/*
 * Carries a stopped meeting from its last chunk tasks to a stored record and a message to the
 * user. The order in finish_meeting_task matters: the shared segment list is copied only after the
 * tasks end, voices are labelled before the transcript is formatted, and the notes are written
 * from that transcript. The claim on the tracked meeting comes after all this waiting and just
 * before the store, so either this task or the program's end writes the record, not both.
 * finish_report then turns the outcome into texts without changing any state.
 */
#include "meetings/finish.h"

#include <algorithm>

#include "base/unicode.h"
#include "dictation/bar_message.h"
#include "meetings/ending.h"
#include "meetings/meetings_file.h"
#include "meetings/naming.h"
#include "meetings/notes.h"
#include "meetings/speakers.h"
#include "meetings/templates.h"
#include "meetings/transcript.h"
#include "pages/events.h"
#include "pages/settings_window.h"

namespace quintava {

namespace {

constexpr std::string_view kNoSpeech = "No speech was recorded.";

// A notification shows a line or two: a title past this many characters is cut with an ellipsis
// (the notes can name a meeting with thousands of characters).
constexpr std::size_t kShownTitleChars = 100;

std::string shown_title(const std::string& title) {
  if (char_count(title) <= kShownTitleChars) return title;
  // One character is left for the ellipsis: a title of 150 characters keeps its first 99, so the
  // result never passes 100. Trimming the cut end avoids a space before the ellipsis.
  return std::string(trim_end(take_chars(title, kShownTitleChars - 1))) + "…";
}

}  // namespace

Task<std::vector<TranscriptSegment>> label_speakers(std::vector<TranscriptSegment> segments, Settings settings) {
  // Numbers the voices in place, which has to come first because the next step takes the list
  // over.
  number_speakers(segments);
  co_return co_await name_speakers(std::move(segments), std::move(settings));
}

std::size_t count_action_items(std::string_view notes) {
  std::size_t count = 0;
  // Leading spaces are ignored, so nested items count too; a ticked "- [x]" does not.
  for (std::string_view line : split_lines(notes))
    if (trim_start(line).starts_with("- [ ]")) ++count;
  return count;
}

FinishReport finish_report(const Meeting& meeting, const std::optional<std::string>& notes_error,
                           const std::optional<std::string>& store_error) {
  // The first match wins: a meeting without speech that also could not be stored is reported as
  // not saved.
  if (store_error)
    return {"Couldn't save " + shown_title(meeting.title),
            *store_error + ". Quintava keeps the meeting while it runs and saves it as soon as it can.", platform::PillPhase::error,
            bar_message_text(*store_error)};  // the notification tells it whole
  if (meeting.status == kStatusFailed)
    return {"Couldn't write notes for " + shown_title(meeting.title), std::string(kNoSpeech), platform::PillPhase::error,
            "No speech was recorded"};
  // The status cannot tell this case, since a meeting whose notes failed is still "ready"; hence
  // the separate argument.
  if (notes_error)
    return {"Couldn't write notes for " + shown_title(meeting.title), *notes_error, platform::PillPhase::error,
            "Couldn't write meeting notes"};
  const std::size_t items = count_action_items(meeting.notes);
  std::string body = items == 0 ? "Summary, decisions and who said what."
                                : std::to_string(items) + " action item" + (items == 1 ? "" : "s") +
                                      ". Open Quintava to read them.";
  return {"Notes ready: " + shown_title(meeting.title), std::move(body), platform::PillPhase::done, "Meeting notes ready"};
}

Task<void> finish_meeting_task(MeetingApp app, Settings settings, Meeting meeting, std::optional<std::string> choice,
                               ChunkTaskList chunk_tasks, SegmentList segments,
                               std::shared_ptr<UnfinishedMeeting> unfinished) {
  // The list stays as it is: an ending program looks at the same tasks.
  const std::vector<TaskHandle> tasks = chunk_tasks->copy();
  // Waiting for one after another is enough, because nothing reads the segments until the last
  // task has ended.
  for (const TaskHandle& task : tasks) co_await task.wait();

  std::vector<TranscriptSegment> collected = remove_mic_echo(segments->copy());
  std::vector<TranscriptSegment> labelled = co_await label_speakers(std::move(collected), settings);
  meeting.transcript = format_transcript(labelled);
  // The program's own notes (a stretch without sound) are no speech.
  const bool heard = std::ranges::any_of(labelled, [](const TranscriptSegment& s) { return s.speaker != kNoSpeaker; });

  std::optional<std::string> notes_error;
  if (!heard) {
    // Without speech the model is not called and the template stays as it was.
    meeting.status = kStatusFailed;
    meeting.error = std::string(kNoSpeech);
  } else {
    // The user's choice goes before the meeting's own template, and the default comes last.
    // Storing the result in the meeting also guarantees the value that is dereferenced below.
    meeting.templateId = choice ? *choice : meeting.templateId ? *meeting.templateId : std::string(kDefaultTemplate);
    std::string transcript = meeting.transcript;
    std::string template_id = *meeting.templateId;
    auto notes = co_await write_meeting_notes(std::move(transcript), std::move(template_id), settings, meeting.heardCall);
    // Set even when the notes fail: the transcript is there to be read, and the error field says
    // what went wrong.
    meeting.status = kStatusReady;
    if (notes.ok()) {
      if (auto title = notes_title(notes.value())) meeting.title = *title;
      meeting.notes = notes.value();
    } else {
      meeting.error = notes.error();
      notes_error = notes.error();
    }
  }
  // An ending program that got here first stores what the meeting holds.
  if (unfinished && !unfinished->claim()) co_return;
  const std::optional<std::string> store_error = store_meeting_unless_deleted(meeting);
  // Let go only after the store: when the last holder goes, the entry expires and wakes a program
  // end that waits for this meeting.
  unfinished.reset();

  const FinishReport report = finish_report(meeting, notes_error, store_error);
  if (app) app->notify({report.title, report.body});
  show_meeting_pill(app, settings, report.phase, report.message, 3);
  announce_meetings_changed();
  refresh_meeting_menu_item(app);
  // Only a meeting without speech skips this; one whose notes failed still opens the window.
  if (meeting.status != kStatusFailed) {
    if (app) show_settings_window(*app);
    emit_text_to(kSettingsWindow, "open-tab", "meetings");
  }
}

}  // namespace quintava
