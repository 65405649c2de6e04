#pragma once
// The focused window of an X display: the window manager's active window (_NET_ACTIVE_WINDOW), its
// title (the UTF-8 _NET_WM_NAME, else WM_NAME in any of its text types), its process's executable (_NET_WM_PID of a window of
// this machine, through /proc/PID/exe) and a description: the display name from the desktop entry
// that matches the window's class, else the class itself. What the window's program sets is read
// no further than it is used, and cut to a few hundred characters.
#include <memory>
#include <mutex>

#include "platform/foreground.h"
#include "platform/linux/desktop_entries.h"
#include "platform/linux/x_connection.h"

namespace quintava::platform::lnx {

class XForeground : public ForegroundWindow {
 public:
  explicit XForeground(std::vector<std::filesystem::path> application_folders = lnx::application_folders())
      : entries_(std::move(application_folders)) {}
  std::optional<ActiveWindow> active_window() override;
  // The active window, and the paste keystroke of its class (a terminal's own).
  std::optional<FocusedWindow> focused_window() override;

 private:
  // The connection, opened again when it broke; null when the display does not answer.
  XConnection* connection();
  // The window the manager names active, whether or not it still exists; nothing when it names none.
  std::optional<xcb_window_t> named_active(XConnection& x);
  // The active window that still exists; nothing when there is none.
  std::optional<xcb_window_t> active(XConnection& x);

  std::mutex lock_;
  std::unique_ptr<XConnection> connection_;
  DesktopEntries entries_;
};

// The text of a title property: UTF-8 as it stands (invalid bytes become U+FFFD), Latin-1 (STRING)
// and COMPOUND_TEXT converted; at most 254 UTF-16 units, as a window title's buffer holds on Windows.
// Nothing for a property of another type.
std::optional<std::string> title_text(const Property& property, xcb_atom_t utf8_string,
                                      xcb_atom_t compound_text = XCB_NONE);

// The two names of a WM_CLASS property (Latin-1), each cut to a few hundred characters.
WindowClass window_class_of(const Property& property);

// The executable of a process: /proc/PID/exe, without the mark of a file deleted since it started;
// empty when it cannot be read.
std::string executable_of(std::uint32_t pid);

}  // namespace quintava::platform::lnx
