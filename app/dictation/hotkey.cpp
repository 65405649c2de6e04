#include "dictation/hotkey.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "dictation/key_names.h"
#include "platform/platform.h"

namespace quintava {

namespace {

// A key whose release the hook never saw (released behind the lock screen, or while the hook was
// paused) would keep the combination half-held, so that one press of another talk key completes
// it. Before the combination goes down, every held key other than the one just pressed that the
// keyboard reports as up is dropped.
void drop_released_keys(HookState& state, const std::string& pressed) {
  std::erase_if(state.held_keys, [&](const std::string& name) {
    if (name == pressed) return false;
    auto code = key_code(name);
    return code && !state.keyboard.is_key_down(*code);
  });
}

void on_press(HookState& state, const KeySet& talk, const std::string& key) {
  const bool repeat = !state.held_keys.insert(key).second;
  if (!state.combo_active && !talk.empty() && talk_keys_held(talk, state.held_keys)) {
    drop_released_keys(state, key);
    if (talk_keys_held(talk, state.held_keys)) {
      state.combo_active = true;
      state.sender.send(ComboDown{state.held_keys});
      return;
    }
  }
  if (state.combo_active) {
    if (talk.count(key) || repeat) return;
    if (is_modifier(key)) {
      state.sender.send(ModifierDown{state.held_keys});
    } else {
      state.sender.send(OtherKey{key});
    }
    return;
  }
  if (!repeat) state.sender.send(OtherKey{key});
}

void on_release(HookState& state, const KeySet& talk, const std::string& key) {
  state.held_keys.erase(key);
  // An emptied talk list cannot name the key that ends the combination, so any release ends it.
  if (state.combo_active && (talk.empty() || talk.count(key))) {
    state.combo_active = false;
    state.sender.send(ComboUp{});
  }
}

}  // namespace

bool talk_keys_held(const KeySet& talk, const KeySet& held) {
  if (talk.size() > held.size()) return false;
  return std::all_of(talk.begin(), talk.end(), [&](const std::string& key) { return held.count(key) > 0; });
}

void on_key_event(HookState& state, const platform::KeyEvent& event) {
  // The program's own Ctrl+C, Ctrl+V, Backspace and Shift+Left presses are no talk-key activity: a
  // copy of the selection at the start of a command would otherwise cancel it as a stray key.
  if (event.simulated) return;
  const std::string key = key_name(event.code);
  std::optional<KeySet> talk = state.hotkey->with([](HotkeyState& hotkey) -> std::optional<KeySet> {
    if (hotkey.paused) return std::nullopt;
    return KeySet(hotkey.keys.begin(), hotkey.keys.end());
  });
  if (!talk) return;
  if (event.kind == platform::KeyEvent::Kind::Press) {
    on_press(state, *talk, key);
  } else {
    on_release(state, *talk, key);
  }
}

std::optional<std::string> run_keyboard_hook(platform::Keyboard& keyboard, SharedHotkeyState hotkey,
                                             HotkeySender sender) {
  HookState state{std::move(sender), std::move(hotkey), keyboard};
  return keyboard.listen([&state](const platform::KeyEvent& event) { on_key_event(state, event); });
}

void keyboard_hook_thread(SharedHotkeyState hotkey, HotkeySender sender) {
  auto keyboard = platform::current().keyboard;
  std::optional<std::string> error = "no keyboard on this desktop";
  if (keyboard) error = run_keyboard_hook(*keyboard, std::move(hotkey), std::move(sender));
  if (error) std::cerr << "keyboard hook failed: " << *error << '\n';
}

std::vector<std::string> hotkey_key_names(const std::vector<std::string>& keys) {
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (const auto& key : keys) {
    if (key == "ControlLeft" || key == "ControlRight") {
      names.emplace_back("Ctrl");
    } else if (key == "ShiftLeft" || key == "ShiftRight") {
      names.emplace_back("Shift");
    } else if (key == "AltGr") {
      names.emplace_back("Right Alt");
    } else if (key == "MetaLeft" || key == "MetaRight") {
      names.emplace_back("Win");
    } else if (key.starts_with("Key")) {
      names.push_back(key.substr(3));
    } else {
      names.push_back(key);
    }
  }
  return names;
}

std::string hotkey_label(const std::vector<std::string>& keys) {
  const auto names = hotkey_key_names(keys);
  std::string label;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) label += " + ";
    label += names[i];
  }
  return label;
}

}  // namespace quintava
