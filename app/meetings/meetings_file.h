#pragma once
// meetings.json in the data folder: the stored meetings in the pretty form, newest first. Nothing
// stays in memory: every operation reads the whole file, every change writes the whole file through
// meetings.tmp. Changes run under `meetings_file_lock`, and a file that exists but cannot be read is
// moved aside as meetings.json.<time>.bad before a change replaces it, so one bad byte never wipes every
// meeting. Failures of a change come back as an error text and are also written to the log.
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

// The stored list; empty when the file is missing, unreadable or invalid. Takes no lock.
std::vector<Meeting> load_meetings();

// Writes the whole list through meetings.tmp. The caller holds `meetings_file_lock`. The error
// text, or nothing when done.
std::optional<std::string> save_meetings(const std::vector<Meeting>& meetings);

// Loads, changes and saves the list under `meetings_file_lock`.
std::optional<std::string> update_meetings(const std::function<void(std::vector<Meeting>&)>& change);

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

// The reply of `get_meetings`: the stored list as one compact JSON array, written anew only when
// meetings.json changed since the last reply.
std::string get_meetings_reply();

}  // namespace quintava
