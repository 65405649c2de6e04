/*
 * Keeps a table from X key codes to Windows virtual-key codes for the current layout, and searches
 * the same layout backwards for the key that types a symbol. load sets up XKB, subscribes to its
 * changes and reads the keymap and state; after that handle_event must be given the connection's
 * events, or the table goes stale. A changed map leads to reload, a changed layout group only to
 * recompute_codes. Each code comes from the key's unshifted symbol where that has one, else from
 * its position on a US keyboard. There is no lock here, so callers must keep the calls on one
 * KeyMap from overlapping.
 */
#include "platform/linux/x_keymap.h"

// The XKB header names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <utility>

namespace quintava::platform::lnx {

namespace {

using Pair = std::pair<xkb_keysym_t, std::uint16_t>;

// Named keys, left and right modifiers, the keypad (as with Num Lock on) and the punctuation keys of
// the US layout.
constexpr Pair kKeysyms[] = {
    {XKB_KEY_BackSpace, 0x08},    {XKB_KEY_Tab, 0x09},           {XKB_KEY_ISO_Left_Tab, 0x09},
    {XKB_KEY_Return, 0x0D},       {XKB_KEY_KP_Enter, 0x0D},      {XKB_KEY_Pause, 0x13},
    {XKB_KEY_Caps_Lock, 0x14},    {XKB_KEY_Escape, 0x1B},        {XKB_KEY_space, 0x20},
    {XKB_KEY_Prior, 0x21},        {XKB_KEY_Next, 0x22},          {XKB_KEY_End, 0x23},
    {XKB_KEY_Home, 0x24},         {XKB_KEY_Left, 0x25},          {XKB_KEY_Up, 0x26},
    {XKB_KEY_Right, 0x27},        {XKB_KEY_Down, 0x28},          {XKB_KEY_Print, 0x2C},
    {XKB_KEY_Insert, 0x2D},       {XKB_KEY_Delete, 0x2E},        {XKB_KEY_Super_L, 0x5B},
    {XKB_KEY_Super_R, 0x5C},      {XKB_KEY_Menu, 0x5D},          {XKB_KEY_KP_Insert, 0x60},
    {XKB_KEY_KP_End, 0x61},       {XKB_KEY_KP_Down, 0x62},       {XKB_KEY_KP_Next, 0x63},
    {XKB_KEY_KP_Left, 0x64},      {XKB_KEY_KP_Begin, 0x65},      {XKB_KEY_KP_Right, 0x66},
    {XKB_KEY_KP_Home, 0x67},      {XKB_KEY_KP_Up, 0x68},         {XKB_KEY_KP_Prior, 0x69},
    {XKB_KEY_KP_Multiply, 0x6A},  {XKB_KEY_KP_Add, 0x6B},        {XKB_KEY_KP_Separator, 0x6C},
    {XKB_KEY_KP_Subtract, 0x6D},  {XKB_KEY_KP_Delete, 0x6E},     {XKB_KEY_KP_Decimal, 0x6E},
    {XKB_KEY_KP_Divide, 0x6F},    {XKB_KEY_Num_Lock, 0x90},      {XKB_KEY_Scroll_Lock, 0x91},
    {XKB_KEY_Shift_L, 0xA0},      {XKB_KEY_Shift_R, 0xA1},       {XKB_KEY_Control_L, 0xA2},
    {XKB_KEY_Control_R, 0xA3},    {XKB_KEY_Alt_L, 0xA4},         {XKB_KEY_Meta_L, 0xA4},
    {XKB_KEY_Alt_R, 0xA5},        {XKB_KEY_Meta_R, 0xA5},        {XKB_KEY_ISO_Level3_Shift, 0xA5},
    {XKB_KEY_semicolon, 0xBA},    {XKB_KEY_equal, 0xBB},         {XKB_KEY_comma, 0xBC},
    {XKB_KEY_minus, 0xBD},        {XKB_KEY_period, 0xBE},        {XKB_KEY_slash, 0xBF},
    {XKB_KEY_grave, 0xC0},        {XKB_KEY_bracketleft, 0xDB},   {XKB_KEY_backslash, 0xDC},
    {XKB_KEY_bracketright, 0xDD}, {XKB_KEY_apostrophe, 0xDE},    {XKB_KEY_less, 0xE2},
};

// Evdev key code + 8 (the X server's numbering) -> the code of the key at that place on a US keyboard.
constexpr std::pair<xkb_keycode_t, std::uint16_t> kPositions[] = {
    {9, 0x1B},   {10, 0x31},  {11, 0x32},  {12, 0x33},  {13, 0x34},  {14, 0x35},  {15, 0x36},  {16, 0x37},
    {17, 0x38},  {18, 0x39},  {19, 0x30},  {20, 0xBD},  {21, 0xBB},  {22, 0x08},  {23, 0x09},  {24, 0x51},
    {25, 0x57},  {26, 0x45},  {27, 0x52},  {28, 0x54},  {29, 0x59},  {30, 0x55},  {31, 0x49},  {32, 0x4F},
    {33, 0x50},  {34, 0xDB},  {35, 0xDD},  {36, 0x0D},  {37, 0xA2},  {38, 0x41},  {39, 0x53},  {40, 0x44},
    {41, 0x46},  {42, 0x47},  {43, 0x48},  {44, 0x4A},  {45, 0x4B},  {46, 0x4C},  {47, 0xBA},  {48, 0xDE},
    {49, 0xC0},  {50, 0xA0},  {51, 0xDC},  {52, 0x5A},  {53, 0x58},  {54, 0x43},  {55, 0x56},  {56, 0x42},
    {57, 0x4E},  {58, 0x4D},  {59, 0xBC},  {60, 0xBE},  {61, 0xBF},  {62, 0xA1},  {63, 0x6A},  {64, 0xA4},
    {65, 0x20},  {66, 0x14},  {67, 0x70},  {68, 0x71},  {69, 0x72},  {70, 0x73},  {71, 0x74},  {72, 0x75},
    {73, 0x76},  {74, 0x77},  {75, 0x78},  {76, 0x79},  {77, 0x90},  {78, 0x91},  {79, 0x67},  {80, 0x68},
    {81, 0x69},  {82, 0x6D},  {83, 0x64},  {84, 0x65},  {85, 0x66},  {86, 0x6B},  {87, 0x61},  {88, 0x62},
    {89, 0x63},  {90, 0x60},  {91, 0x6E},  {94, 0xE2},  {95, 0x7A},  {96, 0x7B},  {104, 0x0D}, {105, 0xA3},
    {106, 0x6F}, {107, 0x2C}, {108, 0xA5}, {110, 0x24}, {111, 0x26}, {112, 0x21}, {113, 0x25}, {114, 0x27},
    {115, 0x23}, {116, 0x28}, {117, 0x22}, {118, 0x2D}, {119, 0x2E}, {127, 0x13}, {133, 0x5B}, {134, 0x5C},
    {135, 0x5D},
};

constexpr std::uint16_t kMapParts =
    XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
    XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
    XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
// Passed to the select request twice, as the kinds of event to change and as the kinds to receive
// in full; a kind handled in handle_event must be listed here to arrive.
constexpr std::uint16_t kEvents =
    XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;

// The XKB event header: every XKB event carries its own kind in the second byte.
struct XkbEventHeader {
  std::uint8_t response_type;
  std::uint8_t xkb_type;
};

}  // namespace

// Both cases of a letter give one code: c and C are each 2 past the start of their range, so 0x41
// + 2 = 0x43. A keypad key gives the same code with and without Num Lock, as KP_7 is computed as
// 0x67 and KP_Home is listed with it. No entry has the code 0, so 0 can stand for none.
std::uint16_t virtual_key_of_keysym(xkb_keysym_t keysym) {
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return static_cast<std::uint16_t>(0x41 + (keysym - XKB_KEY_a));
  if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return static_cast<std::uint16_t>(0x41 + (keysym - XKB_KEY_A));
  if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9) return static_cast<std::uint16_t>(0x30 + (keysym - XKB_KEY_0));
  if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9) return static_cast<std::uint16_t>(0x60 + (keysym - XKB_KEY_KP_0));
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F24) return static_cast<std::uint16_t>(0x70 + (keysym - XKB_KEY_F1));
  for (const auto& [sym, code] : kKeysyms) {
    if (sym == keysym) return code;
  }
  return 0;
}

std::uint16_t virtual_key_of_position(xkb_keycode_t keycode) {
  for (const auto& [position, code] : kPositions) {
    if (position == keycode) return code;
  }
  return 0;
}

std::variant<std::unique_ptr<KeyMap>, std::string> KeyMap::load(XConnection& connection) {
  std::uint8_t first_event = 0;
  if (!xkb_x11_setup_xkb_extension(connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &first_event, nullptr))
    return std::string("the X display has no keyboard extension (XKB)");
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
  if (device < 0) return std::string("the X display names no core keyboard");
  // The constructor is private, which rules out make_unique. From here on, each early return
  // destroys the map and with it whatever it has acquired so far.
  std::unique_ptr<KeyMap> map(new KeyMap(connection, device, first_event));
  map->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!map->context_) return std::string("the keyboard layout library cannot start");
  // Subscribing comes before the first reload, so a layout change that falls between the two
  // arrives as an event and causes another reload instead of being missed.
  auto cookie = xcb_xkb_select_events_checked(connection.get(), static_cast<xcb_xkb_device_spec_t>(device), kEvents, 0,
                                              kEvents, kMapParts, kMapParts, nullptr);
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection.get(), cookie));
  if (error) return std::string("the X display refused the keyboard layout's events");
  if (auto failed = map->reload()) return *failed;
  return map;
}

KeyMap::~KeyMap() {
  // The unref functions of xkbcommon accept null, so this also works for a map that load gave up
  // halfway.
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

std::optional<std::string> KeyMap::reload() {
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, connection_.get(), device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return std::string("the keyboard layout cannot be read from the X display");
  xkb_state* state = xkb_x11_state_new_from_device(keymap, connection_.get(), device_);
  if (!state) {
    xkb_keymap_unref(keymap);
    return std::string("the keyboard state cannot be read from the X display");
  }
  // The old pair is dropped only now that both new objects exist. A reload that fails leaves the
  // previous keymap, state and codes in use, which handle_event relies on, as it ignores the
  // returned error.
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  state_ = state;
  recompute_codes();
  return std::nullopt;
}

void KeyMap::recompute_codes() {
  codes_.fill(0);
  // X key codes run from 8 to 255, and codes_ has 256 entries; the limits keep a keymap with a
  // wider range from writing past its end. Keys outside the range keep the 0 from the fill.
  const auto min = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_), 8);
  const auto max = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
  for (xkb_keycode_t key = min; key <= max; ++key) {
    const xkb_keysym_t* syms = nullptr;
    const auto layout = xkb_state_key_get_layout(state_, key);
    // Level 0 is the symbol without Shift, so held modifiers do not alter a key's code. The layout
    // is asked per key, because a key may have fewer layouts than the keyboard as a whole.
    const int count = layout == XKB_LAYOUT_INVALID ? 0 : xkb_keymap_key_get_syms_by_level(keymap_, key, layout, 0, &syms);
    std::uint16_t code = count > 0 ? virtual_key_of_keysym(syms[0]) : 0;
    // On a French layout key 10 gives an ampersand, which has no code, and so gets 0x31 from its
    // position, the code of the 1 key. In a Russian layout key 38 gets 0x41 in the same way.
    if (code == 0) code = virtual_key_of_position(key);
    codes_[key] = code;
  }
}

bool KeyMap::handle_event(const xcb_generic_event_t* event) {
  // All XKB events share one response type, the base number found in load. The mask removes the
  // top bit, which marks events sent by another client.
  if ((event->response_type & 0x7F) != first_event_) return false;
  const auto* header = reinterpret_cast<const XkbEventHeader*>(event);
  switch (header->xkb_type) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY: {
      const auto* notify = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event);
      // A notice that leaves the key codes as they were does not need the costly reading of the
      // layout.
      if (notify->changed & XCB_XKB_NKN_DETAIL_KEYCODES) reload();
      break;
    }
    case XCB_XKB_MAP_NOTIFY:
      reload();
      break;
    case XCB_XKB_STATE_NOTIFY: {
      const auto* notify = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
      const auto before = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
      xkb_state_update_mask(state_, notify->baseMods, notify->latchedMods, notify->lockedMods,
                            static_cast<xkb_layout_index_t>(notify->baseGroup),
                            static_cast<xkb_layout_index_t>(notify->latchedGroup), notify->lockedGroup);
      // State events also come for each modifier pressed or released. The codes depend on the
      // layout group alone, so pressing Shift updates the state but does not rebuild the table.
      if (xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE) != before) recompute_codes();
      break;
    }
    default:
      break;
  }
  // True for kinds that needed no action and for a failed reload too: it tells the caller that the
  // event was XKB's and needs no further handling.
  return true;
}

std::optional<xkb_keycode_t> KeyMap::keycode_of(xkb_keysym_t keysym) const {
  const auto min = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_), 8);
  const auto max = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
  auto types = [&](xkb_keycode_t key, xkb_layout_index_t layout) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap_, key, layout, 0, &syms);
    // Only level 0 is searched, since the caller sends the bare key code: a symbol that needs
    // Shift counts as not typed by that key. A level may hold several symbols, and a match with
    // one of them is enough.
    return count > 0 && std::find(syms, syms + count, keysym) != syms + count;
  };
  // The current layout first (each key's own, as the server applies it)...
  for (xkb_keycode_t key = min; key <= max; ++key) {
    // When several keys type the symbol, the lowest key code wins.
    const auto layout = xkb_state_key_get_layout(state_, key);
    if (layout != XKB_LAYOUT_INVALID && types(key, layout)) return key;
  }
  // ...else a key that types it in another layout: applications take a shortcut such as Ctrl+V from
  // the key's symbol in the first layout when the current one has no Latin letters.
  for (xkb_keycode_t key = min; key <= max; ++key) {
    for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(keymap_, key); ++layout) {
      // With Russian active beside a US layout, for example, no key types v in the first pass;
      // this one finds it on key 55, the V key of the US layout.
      if (types(key, layout)) return key;
    }
  }
  // Reached when no layout has the symbol unshifted; send_key turns this into its error text and
  // sends nothing.
  return std::nullopt;
}

}  // namespace quintava::platform::lnx
