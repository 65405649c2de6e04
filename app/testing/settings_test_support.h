#pragma once
// Temporary folders and environment overrides for the settings, history and credential tests.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quintava::testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quintava-settings-XXXXXX").string();
    // A full disk fails mkdtemp: the test fails saying so instead of crashing on a null name.
    const char* made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("no temporary folder: " + std::string(std::strerror(errno)));
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nothing, unsets) an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Points the application-data folders at `root` (config/ and data/ below it).
struct DataFolders {
  explicit DataFolders(const std::filesystem::path& root)
      : config("XDG_CONFIG_HOME", (root / "config").string()), data("XDG_DATA_HOME", (root / "data").string()) {}
  ScopedEnv config;
  ScopedEnv data;
};

// A folder below `root` whose path is `length` bytes long (created, in components of at most 200
// bytes; `root` is far shorter). With the data folder there, a record's own path fits the system's 4,096-byte limit
// while a longer name beside it does not, so that moving the record aside fails (even for root,
// who passes every permission check) and writing it still works.
inline std::filesystem::path folder_of_length(const std::filesystem::path& root, std::size_t length) {
  std::filesystem::path folder = root;
  while (length - folder.string().size() > 201) folder /= std::string(100, 'd');
  folder /= std::string(length - folder.string().size() - 1, 'd');  // after its separator
  std::filesystem::create_directories(folder);
  return folder;
}

// Points the application-data folders at a root whose data folder
// (<root>/config/Quintava/Quintava/config) has a 4,070-byte path: see `folder_of_length`.
struct CrampedDataFolders {
  explicit CrampedDataFolders(const std::filesystem::path& root)
      : folders(folder_of_length(root, 4070 - std::string("/config/Quintava/Quintava/config").size())) {}
  DataFolders folders;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace quintava::testing_support
