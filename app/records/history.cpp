#include "records/history.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "base/unicode.h"
#include "common/guarded.h"
#include "records/data_dir.h"
#include "records/file_reply.h"
#include "records/file_store.h"
#include "records/save_retry.h"

namespace quintava {

namespace {

std::mutex& history_lock() {
  static std::mutex lock;
  return lock;
}

std::string couldnt_save(const std::string& reason) { return "Couldn't save the history: " + reason; }

// Entries that could not be written (a full or read-only disk), newest first: read with the stored
// ones and written by the next save that succeeds. At most `kHistoryLimit`, like the file.
Guarded<std::vector<Item>>& unsaved_entries() {
  static Guarded<std::vector<Item>> entries;
  return entries;
}

std::atomic<std::uint64_t> unsaved_version{0};

// The stored list with the unsaved entries before it.
std::vector<Item> with_unsaved(std::vector<Item> stored) {
  std::vector<Item> items = unsaved_entries().copy();
  if (items.empty()) return stored;
  items.insert(items.end(), std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()));
  if (items.size() > kHistoryLimit) items.resize(kHistoryLimit);
  return items;
}

std::set<std::string> ids_of(const std::vector<Item>& items) {
  std::set<std::string> ids;
  for (const Item& item : items) ids.insert(item.id);
  return ids;
}

// The entries of `wanted` whose ids the stored entries lack: what a failed save leaves unwritten.
std::vector<Item> not_in(const std::vector<Item>& wanted, const std::set<std::string>& ids) {
  std::vector<Item> missing;
  for (const Item& item : wanted)
    if (!ids.contains(item.id)) missing.push_back(item);
  return missing;
}

SaveRetry& history_retry() {
  static auto* retry = new SaveRetry([] { return !flush_unsaved_history(); });
  return *retry;
}

}  // namespace

const json::RecordShape<Item>& item_shape() {
  using json::field;
  using json::Required;
  static const auto fields = std::array{
      field<&Item::id>("id", Required),         field<&Item::date>("date", Required),
      field<&Item::appName>("appName", Required), field<&Item::raw>("raw", Required),
      field<&Item::text>("text", Required),     field<&Item::engine>("engine", Required),
      field<&Item::seconds>("seconds", Required), field<&Item::latencyMs>("latencyMs", Required),
      field<&Item::mode>("mode", Required),     field<&Item::language>("language"),
  };
  static const json::RecordShape<Item> shape{"Item", fields, fields.size()};
  return shape;
}

std::filesystem::path history_path() { return app_data_dir() / "history.json"; }

json::ReadResult<std::vector<Item>> read_history_json(std::string_view text) {
  return json::parse<std::vector<Item>>(text);
}

std::string serialize_history(const std::vector<Item>& items) { return json::serialize(items, json::Layout::Compact); }

namespace {

// The stored list: empty when the file does not exist, nothing when it exists but cannot be read
// as UTF-8 JSON of the list.
std::optional<std::vector<Item>> history_of(const FileRead& file) {
  if (file.status == FileRead::Status::Missing) return std::vector<Item>{};
  if (file.status != FileRead::Status::Read || !is_valid_utf8(file.bytes)) return std::nullopt;
  auto read = read_history_json(file.bytes);
  if (!read) return std::nullopt;
  return std::move(*read.value);
}

std::optional<std::vector<Item>> read_history_file(const std::filesystem::path& path) {
  return history_of(read_whole_file(path));
}

}  // namespace

std::vector<Item> history_from(const FileRead& file) {
  return with_unsaved(history_of(file).value_or(std::vector<Item>{}));
}

std::vector<Item> load_history() { return history_from(read_whole_file(history_path())); }

std::uint64_t unsaved_history_version() { return unsaved_version.load(); }

std::string history_reply() {
  static FileReply kept;
  FileRead file = read_whole_file(history_path());
  if (has_unsaved_history())
    return serialize_history(with_unsaved(history_of(file).value_or(std::vector<Item>{})));
  return kept.get(file, [](const FileRead& read) {
    return serialize_history(history_of(read).value_or(std::vector<Item>{}));
  });
}

bool has_unsaved_history() {
  return unsaved_entries().with([](const std::vector<Item>& items) { return !items.empty(); });
}

std::optional<std::string> save_history(const std::vector<Item>& items) {
  std::filesystem::path target = history_path();
  if (auto error = replace_file(target, target.parent_path() / "history.tmp", serialize_history(items)))
    return couldnt_save(*error);
  return std::nullopt;
}

std::optional<std::string> update_history(const std::function<std::vector<Item>(std::vector<Item>)>& change) {
  std::lock_guard guard(history_lock());
  std::filesystem::path path = history_path();
  std::optional<std::vector<Item>> stored = read_history_file(path);
  std::optional<std::string> error;
  if (!stored) {
    // Keep what could not be read instead of writing over it.
    if (auto moved = move_aside(path))
      error = couldnt_save("history.json could not be read or moved aside (" + *moved + ")");
    else
      stored.emplace();
  }
  // The stored entries go to the change itself (a large history is not held twice); their ids are
  // kept to tell what a failed save leaves unwritten.
  const std::set<std::string> stored_ids = stored ? ids_of(*stored) : std::set<std::string>{};
  std::vector<Item> changed = change(with_unsaved(stored ? std::move(*stored) : std::vector<Item>{}));
  if (!error) error = save_history(changed);
  // What could not be written stays in memory, to be written by the next save that succeeds.
  std::vector<Item> unsaved = error ? not_in(changed, stored_ids) : std::vector<Item>{};
  const bool waiting = !unsaved.empty();
  unsaved_entries().with([&](std::vector<Item>& items) {
    if (!items.empty() || !unsaved.empty()) ++unsaved_version;
    items = std::move(unsaved);
  });
  if (waiting) history_retry().schedule();
  return error;
}

std::optional<std::string> flush_unsaved_history() {
  if (!has_unsaved_history()) return std::nullopt;
  return update_history([](std::vector<Item> items) { return items; });
}

std::optional<std::string> add_history_entry(Item item, std::size_t* stored_before) {
  return update_history([&item, stored_before](std::vector<Item> items) {
    if (stored_before) *stored_before = items.size();
    items.insert(items.begin(), std::move(item));
    if (items.size() > kHistoryLimit) items.resize(kHistoryLimit);
    return items;
  });
}

std::vector<Item> remove_history_entry(std::vector<Item> items, const std::string& id) {
  std::erase_if(items, [&id](const Item& item) { return item.id == id; });
  return items;
}

std::optional<std::string> delete_history_entries(const std::optional<std::string>& id) {
  return update_history([&id](std::vector<Item> items) {
    return id ? remove_history_entry(std::move(items), *id) : std::vector<Item>{};
  });
}

}  // namespace quintava
