#pragma once
// The history commands: get_history, history_page and delete_history, as tasks whose file work
// runs on the blocking pool, so that the event loop never waits for a read or a write of the whole
// file.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/command_table.h"

namespace quintava {

// The stored dictations, newest first; empty when history.json is missing or unreadable.
Task<Answer> get_history();

// A page of the stored dictations for the settings window, with the figures of the whole history
// (records/history_view.h): from the `from`th entry (of the hits of `query`, a search, when given)
// at most `count` entries, newest first, and the words of the entries dated after `since`
// (milliseconds since 1970) when given. Only the asked part of a history of any size crosses to
// the page.
Task<Answer> history_page(std::uint64_t from, std::uint64_t count, std::optional<std::string> query,
                          std::optional<double> since);

// Deletes every entry with `id`, or the whole history without one. The file is written in every
// case, under the history lock that the dictation's additions also take; a failed write answers
// its error.
Task<Answer> delete_history(std::optional<std::string> id);

}  // namespace quintava
