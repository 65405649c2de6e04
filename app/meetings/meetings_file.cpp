#include "meetings/meetings_file.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "common/guarded.h"
#include "meetings/report.h"
#include "records/data_dir.h"
#include "records/file_reply.h"
#include "records/file_store.h"
#include "records/save_retry.h"

namespace quintava {

namespace {

// The stored list: empty when the file does not exist, nothing when it exists but cannot be read
// as the list.
std::optional<std::vector<Meeting>> meetings_of(const FileRead& file) {
  if (file.status == FileRead::Status::Missing) return std::vector<Meeting>{};
  if (file.status != FileRead::Status::Read) return std::nullopt;
  auto read = read_meetings_json(file.bytes);
  if (!read) return std::nullopt;
  return std::move(*read.value);
}

std::optional<std::vector<Meeting>> read_meetings_file(const std::filesystem::path& path) {
  return meetings_of(read_whole_file(path));
}

// The ids deleted while the program runs.
Guarded<std::set<std::string>>& deleted_ids() {
  static Guarded<std::set<std::string>> ids;
  return ids;
}

void store_copy(std::vector<Meeting>& meetings, const Meeting& meeting) {
  auto stored = std::ranges::find(meetings, meeting.id, &Meeting::id);
  if (stored != meetings.end())
    *stored = clone_meeting(meeting);
  else
    meetings.insert(meetings.begin(), clone_meeting(meeting));
}

std::optional<std::string> logged(std::optional<std::string> error) {
  if (error) std::cerr << "meetings: " << *error << '\n';
  return error;
}

// Records that could not be written (a full or read-only disk), in the list's order, with the
// reason: read with the stored ones and written by the next save that succeeds.
struct Unsaved {
  std::vector<Meeting> records;
  std::string reason;
};

Guarded<Unsaved>& unsaved_meetings() {
  static Guarded<Unsaved> unsaved;
  return unsaved;
}

// The stored list with the unsaved records in their places: a record the file holds is replaced,
// a new one goes to the front (the first unsaved record first).
std::vector<Meeting> with_unsaved(std::vector<Meeting> stored) {
  const std::vector<Meeting> records = unsaved_meetings().copy().records;
  for (auto record = records.rbegin(); record != records.rend(); ++record) store_copy(stored, *record);
  return stored;
}

// The records of `wanted` that `stored` lacks or holds otherwise: what a failed save leaves unwritten.
std::vector<Meeting> differing(const std::vector<Meeting>& wanted, const std::vector<Meeting>& stored) {
  std::vector<Meeting> missing;
  for (const Meeting& record : wanted) {
    auto kept = std::ranges::find(stored, record.id, &Meeting::id);
    if (kept == stored.end() || !(*kept == record)) missing.push_back(record);
  }
  return missing;
}

SaveRetry& meetings_retry() {
  static auto* retry = new SaveRetry([] { return !flush_unsaved_meetings(); });
  return *retry;
}

// What the user reads about a record that waits in memory.
std::string unsaved_note(const std::string& reason) {
  return reason + ". Quintava keeps this meeting while it runs and saves it as soon as it can.";
}

}  // namespace

std::filesystem::path meetings_path() { return app_data_dir() / "meetings.json"; }

std::mutex& meetings_file_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<Meeting> load_meetings() {
  return with_unsaved(read_meetings_file(meetings_path()).value_or(std::vector<Meeting>{}));
}

std::optional<std::string> save_meetings(const std::vector<Meeting>& meetings) {
  std::filesystem::path target = meetings_path();
  if (auto error = replace_file(target, target.parent_path() / "meetings.tmp", serialize_meetings_pretty(meetings)))
    return "Couldn't save the meetings: " + *error;
  return std::nullopt;
}

std::optional<std::string> update_meetings(const std::function<void(std::vector<Meeting>&)>& change) {
  std::lock_guard guard(meetings_file_lock());
  std::filesystem::path path = meetings_path();
  std::optional<std::vector<Meeting>> stored = read_meetings_file(path);
  std::optional<std::string> error;
  if (!stored) {
    // Keep what could not be read instead of writing over it.
    if (auto moved = move_aside(path))
      error = "Couldn't save the meetings: meetings.json could not be read or moved aside (" + *moved + ")";
    else
      stored.emplace();
  }
  std::vector<Meeting> meetings = with_unsaved(stored.value_or(std::vector<Meeting>{}));
  change(meetings);
  if (!error) error = save_meetings(meetings);
  // What could not be written stays in memory, to be written by the next save that succeeds.
  std::vector<Meeting> unsaved =
      error ? differing(meetings, stored.value_or(std::vector<Meeting>{})) : std::vector<Meeting>{};
  const bool waiting = !unsaved.empty();
  unsaved_meetings().with([&](Unsaved& kept) { kept = {std::move(unsaved), error.value_or("")}; });
  if (waiting) meetings_retry().schedule();
  return logged(error);
}

std::optional<std::string> flush_unsaved_meetings() {
  if (!has_unsaved_meetings()) return std::nullopt;
  auto error = update_meetings([](std::vector<Meeting>&) {});
  if (!error) announce_meetings_changed();
  return error;
}

bool has_unsaved_meetings() {
  return unsaved_meetings().with([](const Unsaved& kept) { return !kept.records.empty(); });
}


std::optional<std::string> upsert_meeting(const Meeting& meeting) {
  return update_meetings([&meeting](std::vector<Meeting>& meetings) { store_copy(meetings, meeting); });
}

std::optional<std::string> store_meeting_unless_deleted(const Meeting& meeting) {
  return update_meetings([&meeting](std::vector<Meeting>& meetings) {
    const bool stored = std::ranges::find(meetings, meeting.id, &Meeting::id) != meetings.end();
    if (stored || !deleted_ids().with([&](std::set<std::string>& ids) { return ids.contains(meeting.id); }))
      store_copy(meetings, meeting);
  });
}

std::optional<std::string> delete_meeting_record(const std::string& id) {
  return update_meetings([&id](std::vector<Meeting>& meetings) {
    const auto before = meetings.size();
    meetings = remove_meeting_by_id(std::move(meetings), id);
    // Only a meeting that was stored can come back from its own later stores; an id that matched
    // nothing is not kept, so calls with made-up ids leave nothing behind.
    if (meetings.size() != before) deleted_ids().with([&id](std::set<std::string>& ids) { ids.insert(id); });
  });
}

std::vector<Meeting> remove_meeting_by_id(std::vector<Meeting> meetings, const std::string& id) {
  std::erase_if(meetings, [&id](const Meeting& meeting) { return meeting.id == id; });
  return meetings;
}

std::string get_meetings_reply() {
  static FileReply kept;
  FileRead file = read_whole_file(meetings_path());
  const Unsaved unsaved = unsaved_meetings().copy();
  if (!unsaved.records.empty()) {
    // The records that wait in memory say so, with the reason, before any error of their own.
    std::vector<Meeting> meetings = with_unsaved(meetings_of(file).value_or(std::vector<Meeting>{}));
    for (Meeting& meeting : meetings) {
      if (std::ranges::find(unsaved.records, meeting.id, &Meeting::id) == unsaved.records.end()) continue;
      const std::string note = unsaved_note(unsaved.reason);
      meeting.error = meeting.error ? note + " " + *meeting.error : note;
    }
    return serialize_meetings_compact(meetings);
  }
  return kept.get(file, [](const FileRead& read) {
    return serialize_meetings_compact(meetings_of(read).value_or(std::vector<Meeting>{}));
  });
}

}  // namespace quintava
