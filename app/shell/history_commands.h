#pragma once
// The history commands: get_history and delete_history, at once on the event loop.
#include <optional>
#include <string>

#include "shell/command_table.h"

namespace quintava {

// The stored dictations, newest first; empty when history.json is missing or unreadable.
Answer get_history();

// Deletes every entry with `id`, or the whole history without one. The file is written in every
// case, under the history lock that the dictation's additions also take; a failed write answers
// its error.
Answer delete_history(const std::optional<std::string>& id);

}  // namespace quintava
