#pragma once
// The terminal emulators among the X applications, known by their window class, and the keystroke
// each pastes the clipboard with. In a terminal Ctrl+V is no paste (the shell takes it for a quoted
// insert) and Ctrl+C interrupts the running program.
#include <optional>

#include "platform/foreground.h"
#include "platform/linux/desktop_entries.h"

namespace quintava::platform::lnx {

// The paste keystroke of the terminal whose window has this class; nothing when it is no terminal
// this program knows.
std::optional<PasteKeys> terminal_paste_keys(const WindowClass& window_class);

}  // namespace quintava::platform::lnx
