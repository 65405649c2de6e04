#pragma once
// The keyboard layout of the X display (XKB, through xkbcommon): which Windows virtual-key code a
// key gives in the current layout, and which key types a given key symbol. Kept current through the
// XKB events of the connection it was made on.
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/linux/x_connection.h"

namespace quintava::platform::lnx {

// The virtual-key code of a key symbol (letters by their letter, digits, function keys, the named
// keys, left and right modifiers, the keypad as with Num Lock on); 0 when it has none.
std::uint16_t virtual_key_of_keysym(xkb_keysym_t keysym);

// The virtual-key code of the key at this position of a PC keyboard (evdev key codes, as the X server
// numbers them); 0 when none. Used for keys whose symbol in the current layout has no code, so that
// the keys of the letter rows keep their codes in a non-Latin layout.
std::uint16_t virtual_key_of_position(xkb_keycode_t keycode);

class KeyMap {
 public:
  // Reads the core keyboard's layout and state and asks the server for their changes on
  // `connection`, whose events must then be passed to handle_event.
  static std::variant<std::unique_ptr<KeyMap>, std::string> load(XConnection& connection);
  ~KeyMap();
  KeyMap(const KeyMap&) = delete;
  KeyMap& operator=(const KeyMap&) = delete;

  // Follows a change of layout or state; false when the event is not one of XKB's.
  bool handle_event(const xcb_generic_event_t* event);

  // The virtual-key code of a key in the current layout; 0 when it has none.
  std::uint16_t virtual_key(xkb_keycode_t keycode) const { return codes_[keycode & 0xFF]; }

  // The key that types `keysym` without a modifier: in the current layout, else in another one.
  std::optional<xkb_keycode_t> keycode_of(xkb_keysym_t keysym) const;

 private:
  KeyMap(XConnection& connection, std::int32_t device, std::uint8_t first_event)
      : connection_(connection), device_(device), first_event_(first_event) {}
  std::optional<std::string> reload();
  void recompute_codes();

  XConnection& connection_;
  std::int32_t device_;
  std::uint8_t first_event_;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  std::array<std::uint16_t, 256> codes_{};
};

}  // namespace quintava::platform::lnx
