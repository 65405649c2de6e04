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

}  // namespace

std::filesystem::path settings_path() { return app_data_dir() / "settings.json"; }

Settings load_settings() {
  FileRead file = read_whole_file(settings_path());
  if (file.status != FileRead::Status::Read || !is_valid_utf8(file.bytes)) return default_settings();
  auto read = read_settings_json(file.bytes);
  return read ? std::move(*read.value) : default_settings();
}

std::optional<std::string> save_settings_file(const Settings& settings) {
  std::string text = serialize_settings_pretty(settings);
  std::filesystem::path target = settings_path();
  std::lock_guard guard(settings_write_lock());
  if (auto error = replace_file(target, target.parent_path() / "settings.tmp", text))
    return "Couldn't save the settings: " + *error;
  return std::nullopt;
}

Settings clone_settings(const Settings& settings) { return settings; }

}  // namespace quintava
