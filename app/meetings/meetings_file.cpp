#include "meetings/meetings_file.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "common/guarded.h"

#include "records/data_dir.h"
#include "records/file_reply.h"
#include "records/file_store.h"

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

}  // namespace

std::filesystem::path meetings_path() { return app_data_dir() / "meetings.json"; }

std::mutex& meetings_file_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<Meeting> load_meetings() {
  return read_meetings_file(meetings_path()).value_or(std::vector<Meeting>{});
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
  std::optional<std::vector<Meeting>> meetings = read_meetings_file(path);
  if (!meetings) {
    // Keep what could not be read instead of writing over it.
    if (auto error = move_aside(path))
      return logged("Couldn't save the meetings: meetings.json could not be read or moved aside (" + *error + ")");
    meetings.emplace();
  }
  change(*meetings);
  return logged(save_meetings(*meetings));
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
  return kept.get(read_whole_file(meetings_path()), [](const FileRead& file) {
    return serialize_meetings_compact(meetings_of(file).value_or(std::vector<Meeting>{}));
  });
}

}  // namespace quintava
