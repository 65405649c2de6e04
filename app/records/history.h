#pragma once
// The history of dictations: history.json in the data folder, a compact JSON array of entries,
// newest first. Every operation reads the whole file, every change writes the whole file through
// history.tmp. Changes run under one process-wide lock, and a file that exists but cannot be read is
// moved aside (history.json.<time>.bad) before it is replaced. Entries that could not be written (a
// full or read-only disk) stay in memory, are read with the stored ones, and are written by the next
// save that succeeds: the next change, a retry every 30 s, or the flush at the program's end.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/datetime_json.h"
#include "base/json.h"

namespace quintava {

struct Item {
  std::string id;       // a UUID version 4 text, set by the dictation
  UtcTime date;         // when the entry was made
  std::string appName;  // the application that received the text
  std::string raw;      // the transcript as heard
  std::string text;     // the finished text
  std::string engine;   // a `TextSource` text, stored unchecked
  double seconds = 0;   // length of the recording
  std::uint64_t latencyMs = 0;
  std::string mode;  // a `DictationMode` text, stored unchecked
  std::optional<std::string> language;

  bool operator==(const Item&) const = default;
};

inline constexpr std::size_t kHistoryLimit = 2000;

// `app_data_dir()` + "history.json".
std::filesystem::path history_path();

// The stored entries, after the unsaved ones; the stored part is empty when the file is missing,
// unreadable, not UTF-8 or invalid. Silent.
std::vector<Item> load_history();

struct FileRead;  // records/file_store.h

// What load_history gives for the read `file` of history.json: the unsaved entries, then the
// stored ones (none when the file is missing or is no history).
std::vector<Item> history_from(const FileRead& file);

// A number that changes whenever the unsaved entries change.
std::uint64_t unsaved_history_version();

// Writes the whole list (replacing the file). The error text, or nothing when done.
std::optional<std::string> save_history(const std::vector<Item>& items);

// Loads (with the unsaved entries), changes and saves the history under the history lock. An
// existing file that cannot be read is first moved aside (`move_aside`); when that fails nothing is
// written. On a failure the entries of the changed list that the file lacks stay unsaved.
std::optional<std::string> update_history(const std::function<std::vector<Item>(std::vector<Item>)>& change);

// Inserts the entry first and keeps the newest `kHistoryLimit` entries. `stored_before`, when given,
// receives the number of entries the history held before (the unsaved ones with them).
std::optional<std::string> add_history_entry(Item item, std::size_t* stored_before = nullptr);

// The entries whose id differs from `id` (byte for byte), in their order.
std::vector<Item> remove_history_entry(std::vector<Item> items, const std::string& id);

// Deletes every entry with `id`, or all entries when there is no id (the file then holds "[]").
std::optional<std::string> delete_history_entries(const std::optional<std::string>& id);

// Whether entries wait in memory because they could not be written.
bool has_unsaved_history();

// Writes the unsaved entries (nothing happens when none wait). The error text, or nothing when
// nothing waits any more.
std::optional<std::string> flush_unsaved_history();

// The list as compact JSON: the file's form and the reply of `get_history`.
std::string serialize_history(const std::vector<Item>& items);

// The reply of `get_history`: the list of `load_history` as compact JSON, written anew only when
// history.json changed since the last reply or entries wait unsaved.
std::string history_reply();

// Reads a whole history text; the fault text when it is not one.
json::ReadResult<std::vector<Item>> read_history_json(std::string_view text);

const json::RecordShape<Item>& item_shape();

}  // namespace quintava

template <>
struct quintava::json::Codec<quintava::Item> : RecordCodec<Item, &item_shape> {};
