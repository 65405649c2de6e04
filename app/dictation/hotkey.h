#pragma once
// The talk-key hook: watches every key of the desktop, keeps the set of held key names and tells
// the dictation controller when the talk-key combination goes down and up. Also the display label
// of a key combination.
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "dictation/hotkey_state.h"
#include "platform/keyboard.h"

namespace quintava {

using KeySet = std::set<std::string>;

// Every talk key is held; a copy of the whole held set.
struct ComboDown {
  KeySet keys;
  bool operator==(const ComboDown&) const = default;
};
// A talk key was released while the combination was active.
struct ComboUp {
  bool operator==(const ComboUp&) const = default;
};
// A modifier was newly pressed while the combination was active; the held set, that modifier included.
struct ModifierDown {
  KeySet keys;
  bool operator==(const ModifierDown&) const = default;
};
// Any other newly pressed key.
struct OtherKey {
  std::string key;
  bool operator==(const OtherKey&) const = default;
};

// The level meter's request to end a hands-free recording after a pause in the speech. Unlike a
// press of the combination it never starts a recording.
struct AutoStop {
  bool operator==(const AutoStop&) const = default;
};

// The level meter's report that the recording's stream ended for good (its device or the sound
// server went away): the stream's error text.
struct CaptureLost {
  std::string why;
  bool operator==(const CaptureLost&) const = default;
};

using HotkeyEvent = std::variant<ComboDown, ComboUp, ModifierDown, OtherKey, AutoStop, CaptureLost>;
using HotkeySender = Sender<HotkeyEvent>;
using HotkeyReceiver = Receiver<HotkeyEvent>;

// State owned by the hook thread alone, kept from one key event to the next. The keyboard is a
// required part: the hook asks it whether held keys are still down before the combination goes down.
struct HookState {
  HotkeySender sender;
  SharedHotkeyState hotkey;
  platform::Keyboard& keyboard;
  KeySet held_keys{};
  bool combo_active = false;
};

// The hook callback: one call per key event.
void on_key_event(HookState& state, const platform::KeyEvent& event);

// True when every name of `talk` is in `held`.
bool talk_keys_held(const KeySet& talk, const KeySet& held);

// Installs the hook on `keyboard` and handles key events on the calling thread until the hook's
// loop ends. Answers the installation error, or nothing when the loop ended.
std::optional<std::string> run_keyboard_hook(platform::Keyboard& keyboard, SharedHotkeyState hotkey,
                                             HotkeySender sender);

// The body of the keyboard-hook thread on this machine's keyboard; a failed installation is
// written to standard error ("keyboard hook failed: " and the error) and ends the thread.
void keyboard_hook_thread(SharedHotkeyState hotkey, HotkeySender sender);

// The display name of each key name ("ControlLeft" -> "Ctrl", "KeyA" -> "A"), same order.
std::vector<std::string> hotkey_key_names(const std::vector<std::string>& keys);

// The display names joined with " + "; empty for an empty list.
std::string hotkey_label(const std::vector<std::string>& keys);

}  // namespace quintava
