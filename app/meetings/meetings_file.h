#pragma once
// meetings.json in the data folder: the stored meetings in the pretty form, newest first. Every
// operation reads the whole file, every change writes the whole file through meetings.tmp. Changes
// run under `meetings_file_lock`, and a file that exists but cannot be read is moved aside as
// meetings.json.<time>.bad before a change replaces it, so one bad byte never wipes every meeting.
// Failures of a change come back as an error text and are also written to the log; the records a
// failed change could not write (a full or read-only disk) stay in memory, are read with the stored
// ones, and are written by the next change that succeeds, by a retry every 30 s, or by the flush at
// the program's end.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "meetings/meeting.h"

namespace quintava {

// `app_data_dir()` + "meetings.json".
std::filesystem::path meetings_path();

// The one process-wide lock of every read-modify-write of meetings.json.
std::mutex& meetings_file_lock();

// The stored list with the unsaved records in their places; the stored part is empty when the file
// is missing, unreadable or invalid. Takes no lock.
std::vector<Meeting> load_meetings();

// Writes the whole list through meetings.tmp. The caller holds `meetings_file_lock`. The error
// text, or nothing when done.
std::optional<std::string> save_meetings(const std::vector<Meeting>& meetings);

// Loads (with the unsaved records), changes and saves the list under `meetings_file_lock`. On a
// failure the records of the changed list that the file lacks or holds otherwise stay unsaved.
std::optional<std::string> update_meetings(const std::function<void(std::vector<Meeting>&)>& change);

// Whether records wait in memory because they could not be written.
bool has_unsaved_meetings();

// Writes the unsaved records (nothing happens when none wait) and then tells the settings window.
// The error text, or nothing when nothing waits any more.
std::optional<std::string> flush_unsaved_meetings();

// Stores a copy in place of the first stored record with the same id, else at the front.
std::optional<std::string> upsert_meeting(const Meeting& meeting);

// Removes every stored record with the id (the file is rewritten also when none had it). The id of
// a record it removed stays known as deleted while the program runs; an id that matched none
// changes nothing.
std::optional<std::string> delete_meeting_record(const std::string& id);

// `upsert_meeting` for the later stores of a meeting's own life (its stop and its finishing): a
// record whose id the user deleted meanwhile is not stored again.
std::optional<std::string> store_meeting_unless_deleted(const Meeting& meeting);

// The records whose id differs from `id`, in their order.
std::vector<Meeting> remove_meeting_by_id(std::vector<Meeting> meetings, const std::string& id);

// The reply of `get_meetings`: the list of `load_meetings` as one compact JSON array, written anew
// only when meetings.json changed since the last reply or records wait unsaved. A record that waits
// unsaved carries the reason in its error, before its own error.
std::string get_meetings_reply();

}  // namespace quintava
