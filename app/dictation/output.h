#pragma once
// Text output into the focused application: copying its selection, deleting and selecting
// backwards, and pasting through the clipboard with the user's clipboard put back (as much of it as
// the desktop keeps: its text, or all of it). Each operation waits fixed times, and deleting,
// selecting and pasting first wait (at most a second) until the user holds no modifier key, so they
// must run on a thread that may block (never the event loop).
#include <cstddef>
#include <optional>
#include <string>

namespace quintava {

// The result of an output operation: the failure text, or nothing when it succeeded.
using OutputError = std::optional<std::string>;

// A new selection marker: U+2063, "quintava-" and a random version-4 UUID.
std::string make_selection_marker();

// The text selected in the focused application, copied with Ctrl+C; nothing when nothing usable
// was copied. The user's clipboard is put back.
std::optional<std::string> capture_selected_text();

// The clipboard text read after a copy, when it is present, is not the marker and is not blank.
std::optional<std::string> selection_if_changed(const std::optional<std::string>& read, const std::string& marker);

// Presses Backspace `n` times.
OutputError backspace_chars(std::size_t n);

// Selects `n` characters backwards with Shift held and LeftArrow pressed `n` times.
OutputError select_back_chars(std::size_t n);

// Pastes `text` with Ctrl+V through the clipboard and puts the user's clipboard back 350 ms later.
// When the keys cannot be sent, `text` stays on the clipboard for the user to paste.
OutputError paste_text(const std::string& text);

// Places `text` on the clipboard.
OutputError set_clipboard_text(const std::string& text);

// The body of the tray's paste thread: waits 250 ms, then pastes `text`; the outcome is dropped.
void paste_last_thread(std::string text);

}  // namespace quintava
