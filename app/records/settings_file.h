#pragma once
// settings.json in the data folder: read once at start-up, written whole through settings.tmp; a
// file that cannot be read is kept as a time-stamped .bad copy before a write replaces it.
#include <filesystem>
#include <optional>
#include <string>

#include "records/settings.h"

namespace quintava {

// `app_data_dir()` + "settings.json".
std::filesystem::path settings_path();

// The stored record. A missing, unreadable, non-UTF-8 or invalid file gives the default record,
// silently; nothing is created, written, moved or deleted.
Settings load_settings();

// Creates the data folder, writes the pretty record to settings.tmp and renames it over
// settings.json. Writers are serialised by one process-wide lock, so two of them never share
// settings.tmp. An existing settings.json that cannot be read as a record is first moved aside
// (`move_aside`: settings.json.<time>.bad); when that fails nothing is written. Gives the error
// text for the user when the file could not be written, or nothing when it was; settings.json is
// unchanged after a failure.
std::optional<std::string> save_settings_file(const Settings& settings);

// An independent deep copy of a record (a reader of the shared record locks, copies, unlocks).
Settings clone_settings(const Settings& settings);

}  // namespace quintava
