#pragma once
// The window that has the keyboard focus and the process behind it.
#include <cstdint>
#include <optional>
#include <string>

namespace quintava::platform {

struct ActiveWindow {
  std::string title;     // the window title (UTF-8)
  std::string exe_path;  // full path of the process's executable (UTF-8, as the system writes it)
  std::string description;  // the executable's version-resource description; empty when it has none
};

// A window of the desktop, as long as it exists (an X window's id).
using WindowId = std::uint64_t;

// The keystroke that pastes the clipboard into a window: Ctrl+V in most applications, Ctrl+Shift+V
// in a terminal, and Shift+Insert in a terminal that has no key for the clipboard (xterm), which
// pastes the primary selection: the text goes there as well.
enum class PasteKeys { ctrl_v, ctrl_shift_v, shift_insert_primary };

// The window with the keyboard focus, and how text goes into and out of it.
struct FocusedWindow {
  WindowId id = 0;
  PasteKeys paste = PasteKeys::ctrl_v;
  // A terminal: Ctrl+C interrupts the program running in it, so its selected text is read from the
  // primary selection it holds instead of being copied.
  bool terminal = false;

  bool operator==(const FocusedWindow&) const = default;
};

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  // The foreground window; nothing when there is none or its process cannot be queried.
  virtual std::optional<ActiveWindow> active_window() = 0;
  // The window that has the keyboard focus now; nothing when no window this program can reach has
  // it (none at all, or on a Wayland session a window of a Wayland application).
  virtual std::optional<FocusedWindow> focused_window() = 0;
};

}  // namespace quintava::platform
