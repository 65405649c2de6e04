#pragma once
// Text output into the focused application: copying its selection, deleting and selecting
// backwards, and pasting through the clipboard with the user's clipboard put back (as much of it as
// the desktop keeps: its text, or all of it). Each operation waits fixed times, and copying, deleting, selecting and pasting first wait (at most a
// second) until the user holds no modifier key, so they must run on a thread that may block (never
// the event loop). Keys go only to the window they are meant for: the one that had the focus when
// the user let go of the talk keys.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/foreground.h"

namespace quintava {

// The result of an output operation: the failure text, or nothing when it succeeded.
using OutputError = std::optional<std::string>;

// The window an operation's keys are meant for; nothing when no window had the focus.
using OutputTarget = std::optional<platform::FocusedWindow>;

// The window with the keyboard focus now.
OutputTarget focused_target();

// A new selection marker: U+2063, "quintava-" and a random version-4 UUID.
std::string make_selection_marker();

// The text selected in `target`, copied with Ctrl+C once the user holds no modifier (in a terminal,
// where Ctrl+C interrupts, read from the primary selection the terminal holds); nothing when nothing
// usable was copied or `target` no longer has the focus. The user's clipboard is put back.
std::optional<std::string> capture_selected_text(const OutputTarget& target);

// The clipboard text read after a copy, when it is present, is not the marker and is not blank.
std::optional<std::string> selection_if_changed(const std::optional<std::string>& read, const std::string& marker);

// Presses Backspace `n` times in `target`.
OutputError backspace_chars(std::size_t n, const OutputTarget& target);

// Selects `n` characters backwards in `target` with Shift held and LeftArrow pressed `n` times.
OutputError select_back_chars(std::size_t n, const OutputTarget& target);

// Makes the last `n` characters before the caret in `target` the ones the next paste replaces:
// selected with Shift+LeftArrow, or, in a terminal, where that does not select, deleted with Backspace.
OutputError take_back_chars(std::size_t n, const OutputTarget& target);

// Pastes `text` into `target` through the clipboard, with the keystroke that pastes there (Ctrl+V;
// a terminal's own), and puts the user's clipboard back 350 ms later. When the keys cannot be
// sent, or `target` no longer has the focus, no key is sent to another window: `text` stays on the
// clipboard for the user to paste.
OutputError paste_text(const std::string& text, const OutputTarget& target);

// Places `text` on the clipboard.
OutputError set_clipboard_text(const std::string& text);

// The body of the tray's paste thread: waits 250 ms, then pastes `text` into the window that has
// the focus then; the outcome is dropped.
void paste_last_thread(std::string text);

}  // namespace quintava
