#pragma once
// The meeting commands: the running meeting's status, live lines and template choice (at once on
// the event loop); the stored meetings, their deletion and the toggle (tasks whose file work runs on
// the blocking pool, so that the event loop never waits for a read or a write of meetings.json); and
// the catch-up, the question and the rewrite of a stored meeting's notes (tasks: each waits on the
// chat model).
#include <string>

#include "shell/command_table.h"

namespace quintava {

// The stored meetings, newest first, as records in the compact form; empty when meetings.json is
// missing or unreadable.
Task<Answer> get_meetings();

// Deletes every stored meeting with `id`; null also when none had it. A failed write is logged.
Task<Answer> delete_meeting(std::string id);

// Starts a meeting, or stops the running one; the start's failure text.
Task<Answer> toggle_meeting(AppHandle app, AppState state);

// [whether a meeting records, the seconds since its start (0 without one)].
Answer meeting_status();

// The running meeting's lines; empty without a meeting or before anything is transcribed.
Answer meeting_live();

// A few bullets on the running meeting so far, or why there are none.
Task<Answer> meeting_catch_up(AppState state);

// The answer to a question about the running meeting, or why there is none.
Task<Answer> meeting_ask(AppState state, std::string question);

// The template chosen for the running meeting, else "general".
Answer meeting_template();

// Chooses the running meeting's template; other texts and calls without a meeting change nothing.
Answer set_meeting_template(const std::string& template_id);

// Writes a stored meeting's notes again with a template; the changed record, or the failure text.
Task<Answer> rewrite_meeting(AppState state, std::string id, std::string template_id);

}  // namespace quintava
