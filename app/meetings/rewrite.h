#pragma once
// Writing a stored meeting's notes again, possibly with another template.
#include <string>

#include "common/runtime.h"
#include "meetings/meeting.h"
#include "meetings/outcome.h"
#include "records/settings.h"

namespace quintava {

// Writes the notes of the stored meeting `id` from its transcript with `template_id` and stores
// only the new title (when the notes have one), notes and template into the record as it is stored
// by then. Fails with "Meeting not found" when no record has the id (also when it was deleted
// meanwhile), when the meeting has no transcript, or with the notes writer's message; nothing is
// stored on failure.
Task<Outcome<Meeting>> rewrite_meeting(std::string id, std::string template_id, Settings settings);

}  // namespace quintava
