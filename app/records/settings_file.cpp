#include "records/settings_file.h"

#include <mutex>

#include "records/data_dir.h"
#include "records/file_store.h"
#include "base/unicode.h"

namespace quintava {

namespace {

std::mutex& settings_write_lock() {
  static std::mutex lock;
  return lock;
}

// What settings.json holds: the record, or nothing when the file is missing or is no record.
struct StoredSettings {
  std::optional<Settings> settings;
  bool unreadable = false;  // the file exists but cannot be read as a record
};

StoredSettings read_stored_settings(const std::filesystem::path& path) {
  FileRead file = read_whole_file(path);
  if (file.status == FileRead::Status::Missing) return {};
  if (file.status == FileRead::Status::Read && is_valid_utf8(file.bytes)) {
    if (auto read = read_settings_json(file.bytes)) return {std::move(*read.value), false};
  }
  return {std::nullopt, true};
}

std::string couldnt_save(const std::string& reason) { return "Couldn't save the settings: " + reason; }

}  // namespace

std::filesystem::path settings_path() { return app_data_dir() / "settings.json"; }

Settings load_settings() {
  StoredSettings stored = read_stored_settings(settings_path());
  return stored.settings ? std::move(*stored.settings) : default_settings();
}

std::optional<std::string> save_settings_file(const Settings& settings) {
  std::string text = serialize_settings_pretty(settings);
  std::filesystem::path target = settings_path();
  std::lock_guard guard(settings_write_lock());
  // The user's dictionary, snippets and instructions may still be in a file that no longer reads:
  // keep it beside the new one instead of writing over it.
  if (read_stored_settings(target).unreadable) {
    if (auto error = move_aside(target))
      return couldnt_save("settings.json could not be read or moved aside (" + *error + ")");
  }
  if (auto error = replace_file(target, target.parent_path() / "settings.tmp", text)) return couldnt_save(*error);
  return std::nullopt;
}

Settings clone_settings(const Settings& settings) { return settings; }

}  // namespace quintava
