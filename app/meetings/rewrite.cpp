/*
 * Reads the stored record, has new notes written from its transcript, then opens the store a
 * second time to change the record. The writing may take long, so the first list is used just as
 * input and the second search goes by id again in the list as it is then. Each failure before the
 * update leaves the store untouched.
 */
#include "meetings/rewrite.h"

#include <algorithm>

#include "base/unicode.h"
#include "meetings/meetings_file.h"
#include "meetings/notes.h"
#include "meetings/templates.h"

namespace quintava {

namespace {

constexpr std::string_view kNotFound = "Meeting not found";
constexpr std::string_view kNoTranscript = "This meeting has no transcript to write notes from.";

}  // namespace

Task<Outcome<Meeting>> rewrite_meeting(std::string id, std::string template_id, Settings settings) {
  const std::vector<Meeting> stored = load_meetings();
  const auto found = std::ranges::find(stored, id, &Meeting::id);
  if (found == stored.end()) co_return Outcome<Meeting>::failure(std::string(kNotFound));
  if (trim(found->transcript).empty()) co_return Outcome<Meeting>::failure(std::string(kNoTranscript));
  std::string transcript = found->transcript;
  // The writer gets a copy, because `template_id` itself still goes into the record after the
  // wait.
  std::string chosen = template_id;
  auto notes = co_await write_meeting_notes(std::move(transcript), std::move(chosen), std::move(settings),
                                            found->heardCall);
  if (!notes.ok()) co_return Outcome<Meeting>::failure(notes.error());

  // Only these three fields change, in the record as it is stored now.
  std::optional<Meeting> changed;
  const std::optional<std::string> title = notes_title(notes.value());
  update_meetings([&](std::vector<Meeting>& meetings) {
    auto record = std::ranges::find(meetings, id, &Meeting::id);
    if (record == meetings.end()) return;
    if (title) record->title = *title;
    record->notes = notes.value();
    record->templateId = template_id;
    changed = clone_meeting(*record);
  });
  // `changed` is filled inside the update, so empty means the second search found no record.
  if (!changed) co_return Outcome<Meeting>::failure(std::string(kNotFound));
  co_return Outcome<Meeting>::success(std::move(*changed));
}

}  // namespace quintava
