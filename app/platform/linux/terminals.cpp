/*
 * Looks up a window's class name, then its instance name, in a fixed table of terminals and gives
 * the paste keystroke of the entry that matches. Both lookups go through one helper that ignores
 * case, and an empty result means neither name is in the table. Nothing is kept between calls.
 */
#include "platform/linux/terminals.h"

#include <string_view>

#include "base/unicode.h"

namespace quintava::platform::lnx {

namespace {

struct Terminal {
  // Must be written in lower case here: the name looked up is lower-cased first, so an entry with
  // a capital would never match.
  std::string_view window_class;  // the instance or class name, lower-cased
  PasteKeys paste;
};

// Most terminals paste the clipboard with Ctrl+Shift+V. xterm and the rxvt family have no key for
// the clipboard: their Shift+Insert pastes the primary selection.
constexpr Terminal kTerminals[] = {
    {"xterm", PasteKeys::shift_insert_primary},
    {"uxterm", PasteKeys::shift_insert_primary},
    {"urxvt", PasteKeys::shift_insert_primary},
    {"rxvt", PasteKeys::shift_insert_primary},
    {"rxvt-unicode", PasteKeys::shift_insert_primary},
    {"aterm", PasteKeys::shift_insert_primary},
    {"eterm", PasteKeys::shift_insert_primary},
    {"mrxvt", PasteKeys::shift_insert_primary},
    {"xfce4-terminal", PasteKeys::ctrl_shift_v},
    {"gnome-terminal", PasteKeys::ctrl_shift_v},
    {"gnome-terminal-server", PasteKeys::ctrl_shift_v},
    {"kgx", PasteKeys::ctrl_shift_v},
    {"org.gnome.console", PasteKeys::ctrl_shift_v},
    {"konsole", PasteKeys::ctrl_shift_v},
    {"yakuake", PasteKeys::ctrl_shift_v},
    {"kitty", PasteKeys::ctrl_shift_v},
    {"alacritty", PasteKeys::ctrl_shift_v},
    {"tilix", PasteKeys::ctrl_shift_v},
    {"terminator", PasteKeys::ctrl_shift_v},
    {"lxterminal", PasteKeys::ctrl_shift_v},
    {"mate-terminal", PasteKeys::ctrl_shift_v},
    {"qterminal", PasteKeys::ctrl_shift_v},
    {"st", PasteKeys::ctrl_shift_v},
    {"st-256color", PasteKeys::ctrl_shift_v},
    {"wezterm", PasteKeys::ctrl_shift_v},
    {"org.wezfurlong.wezterm", PasteKeys::ctrl_shift_v},
    {"foot", PasteKeys::ctrl_shift_v},
    {"footclient", PasteKeys::ctrl_shift_v},
    {"terminology", PasteKeys::ctrl_shift_v},
    {"sakura", PasteKeys::ctrl_shift_v},
    {"guake", PasteKeys::ctrl_shift_v},
    {"tilda", PasteKeys::ctrl_shift_v},
    {"roxterm", PasteKeys::ctrl_shift_v},
    {"deepin-terminal", PasteKeys::ctrl_shift_v},
    {"io.elementary.terminal", PasteKeys::ctrl_shift_v},
    {"cool-retro-term", PasteKeys::ctrl_shift_v},
    {"contour", PasteKeys::ctrl_shift_v},
    {"ghostty", PasteKeys::ctrl_shift_v},
    {"com.mitchellh.ghostty", PasteKeys::ctrl_shift_v},
};

// Compares whole names, never prefixes, so "st" does not catch "steam", and "st-256color" needs an
// entry of its own. "UXTerm" becomes "uxterm" and gives shift_insert_primary.
std::optional<PasteKeys> paste_keys_of(std::string_view name) {
  // No entry is empty, so an empty name could not match; this skips the lower-casing and the scan.
  if (name.empty()) return std::nullopt;
  const std::string lower = to_lower(name);
  for (const auto& terminal : kTerminals) {
    if (terminal.window_class == lower) return terminal.paste;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PasteKeys> terminal_paste_keys(const WindowClass& window_class) {
  // The class names the application (UXTerm), the instance may be the user's choice (xterm -name).
  if (auto keys = paste_keys_of(window_class.name)) return keys;
  // Reached when the class is empty or not in the table: class "Work" with instance "xterm" still
  // gives shift_insert_primary, while class "kitty" with instance "xterm" has already returned
  // ctrl_shift_v.
  return paste_keys_of(window_class.instance);
}

}  // namespace quintava::platform::lnx
