#pragma once
// The keyboard hook's view of the talk-key combination, shared between the hook and the commands
// that change the talk keys or pause the hook.
#include <string>
#include <vector>

#include "common/guarded.h"

namespace quintava {

struct HotkeyState {
  std::vector<std::string> keys;  // talk-key names, in the order of the settings' talk keys
  bool paused = false;            // while true the hook ignores every key event
};

using SharedHotkeyState = Shared<HotkeyState>;

}  // namespace quintava
