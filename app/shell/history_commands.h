#pragma once
// The history commands: get_history and delete_history, as tasks whose file work runs on the
// blocking pool, so that the event loop never waits for a read or a write of the whole file.
#include <optional>
#include <string>

#include "shell/command_table.h"

namespace quintava {

// The stored dictations, newest first; empty when history.json is missing or unreadable.
Task<Answer> get_history();

// Deletes every entry with `id`, or the whole history without one. The file is written in every
// case, under the history lock that the dictation's additions also take; a failed write answers
// its error.
Task<Answer> delete_history(std::optional<std::string> id);

}  // namespace quintava
