#pragma once
// The applications' desktop entries (the .desktop files of the XDG application folders), as far as
// the focused window needs them: the display name of the application whose entry matches a
// window's class.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quintava::platform::lnx {

// The two names of a window's WM_CLASS: the instance (res_name) and the class (res_class).
struct WindowClass {
  std::string instance;
  std::string name;
};

// The folders that hold desktop entries, most important first: $XDG_DATA_HOME/applications (else
// ~/.local/share/applications), then applications/ under each folder of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share).
std::vector<std::filesystem::path> application_folders();

class DesktopEntries {
 public:
  explicit DesktopEntries(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

  // The Name of the entry that matches the class: its StartupWMClass equals the class or the
  // instance; else its file name (without ".desktop", case ignored) equals one of them. An entry of
  // an earlier folder wins over one of the same file name in a later folder. Nothing when none
  // matches. The folders are read again when one of them has changed.
  std::optional<std::string> application_name(const WindowClass& window_class);

 private:
  struct Index {
    std::map<std::string, std::string> by_wm_class;  // StartupWMClass -> Name
    std::map<std::string, std::string> by_id;        // lower-cased file name without ".desktop" -> Name
  };
  void refresh();

  std::vector<std::filesystem::path> folders_;
  std::mutex lock_;
  std::vector<std::filesystem::file_time_type> seen_;
  bool read_ = false;
  Index index_;
};

}  // namespace quintava::platform::lnx
