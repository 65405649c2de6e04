/*
 * Resolves both folders by one rule: the XDG variable if it holds an absolute path, else a fixed
 * folder below HOME, else nothing. The paths are only computed; whether a folder exists is not
 * checked.
 */
#include "platform/machine/xdg_folders.h"

#include <cstdlib>

namespace quintava::platform {

namespace {

// An absolute path from an environment variable; relative or empty values do not count.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// With HOME=/home/u and the variable set to "cfg", the relative value is skipped and the result is
// /home/u/.config.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* below_home) {
  if (auto path = absolute_env(variable)) return path;
  if (auto home = absolute_env("HOME")) return *home / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> XdgFolders::roaming_app_data() const {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> XdgFolders::local_app_data() const {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

}  // namespace quintava::platform
