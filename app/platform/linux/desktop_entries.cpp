/*
 * Finds an application's display name from a window's class by means of an index over the .desktop
 * files. application_name takes the lock, has refresh bring the index up to date, then searches it
 * by window class and by file name. refresh compares the folders' modification times with those it
 * saw last and, when they differ, walks the folders again and parses entries with read_entry. The
 * order of the folders decides which entry wins.
 */
#include "platform/linux/desktop_entries.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "base/unicode.h"

namespace quintava::platform::lnx {

namespace {

namespace fs = std::filesystem;

// A desktop entry's value with its escapes (\s, \n, \t, \r, \\) turned into their characters.
std::string unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      // This covers the doubled backslash, which becomes one, and unknown escapes, which lose
      // their backslash: "\;" gives ";".
      default: out += value[i]; break;
    }
  }
  return out;
}

struct Entry {
  std::string name;
  std::string wm_class;
  bool usable = false;
};

// The keys of the [Desktop Entry] group that matter here; an entry that is hidden (deleted by the
// user) or is no application is not usable.
Entry read_entry(const fs::path& file) {
  std::ifstream in(file);
  Entry entry;
  std::string line;
  bool in_group = false;
  bool application = false, hidden = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group switches reading off, so the Name of a "[Desktop Action ...]" group cannot
      // replace the application's.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    auto key = std::string_view(line).substr(0, equals);
    auto value = std::string_view(line).substr(equals + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Translated keys such as "Name[de]" do not match, so the untranslated name is the one kept.
    if (key == "Name") entry.name = unescape(value);
    if (key == "StartupWMClass") entry.wm_class = unescape(value);
    if (key == "Type") application = value == "Application";
    if (key == "Hidden") hidden = value == "true";
  }
  // An entry without a Type line is not usable either, as `application` starts out false.
  entry.usable = application && !hidden && !entry.name.empty() && is_valid_utf8(entry.name);
  return entry;
}

std::filesystem::file_time_type changed_at(const fs::path& folder) {
  std::error_code ec;
  auto time = fs::last_write_time(folder, ec);
  // A folder that is missing gets the earliest time, so its later appearance counts as a change in
  // refresh.
  return ec ? fs::file_time_type::min() : time;
}

}  // namespace

std::vector<fs::path> application_folders() {
  std::vector<fs::path> folders;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home && *data_home) {
    folders.push_back(fs::path(data_home) / "applications");
  } else if (home && *home) {
    folders.push_back(fs::path(home) / ".local" / "share" / "applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string dirs = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    // Empty parts, as in "/a::/b", are skipped; they would otherwise give a path relative to the
    // working directory.
    if (!dir.empty()) folders.push_back(fs::path(dir) / "applications");
  }
  return folders;
}

void DesktopEntries::refresh() {
  std::vector<fs::file_time_type> now;
  for (const auto& folder : folders_) now.push_back(changed_at(folder));
  // Without `read_`, an empty list of folders would look already read.
  if (read_ && now == seen_) return;
  seen_ = std::move(now);
  read_ = true;
  index_ = {};
  // Entries of earlier folders hide those of the same id in later ones.
  std::set<std::string> ids;
  for (const auto& folder : folders_) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      // The id of an entry in a subfolder joins the folders with "-".
      std::string id = fs::relative(it->path(), folder, ec).replace_extension().string();
      std::replace(id.begin(), id.end(), '/', '-');
      // The id is claimed before the entry is read, so a hidden entry in the user's folder also
      // hides the system's entry of that id.
      if (!ids.insert(id).second) continue;
      const Entry entry = read_entry(it->path());
      if (!entry.usable) continue;
      if (!entry.wm_class.empty()) index_.by_wm_class.emplace(entry.wm_class, entry.name);
      // emplace keeps the name already there, so when two ids differ only in case the first one
      // found wins.
      index_.by_id.emplace(to_lower(id), entry.name);
    }
  }
}

std::optional<std::string> DesktopEntries::application_name(const WindowClass& window_class) {
  // Held for the whole search, because a refresh from another thread would replace the maps being
  // read.
  std::lock_guard guard(lock_);
  refresh();
  for (const auto* name : {&window_class.name, &window_class.instance}) {
    if (name->empty()) continue;
    if (auto found = index_.by_wm_class.find(*name); found != index_.by_wm_class.end()) return found->second;
  }
  // File names are tried only after neither name matched a StartupWMClass. That match is exact,
  // while this one ignores case: the class "Editor" finds editor.desktop.
  for (const auto* name : {&window_class.name, &window_class.instance}) {
    if (name->empty()) continue;
    if (auto found = index_.by_id.find(to_lower(*name)); found != index_.by_id.end()) return found->second;
  }
  return std::nullopt;
}

}  // namespace quintava::platform::lnx
