#pragma once
// The application state that start-up builds once and every command handler and the setup hook
// reach: the shared settings record and the keyboard hook's talk-key state, each behind its own
// lock. No holder ever holds both locks together. The application handle (`AppHandle`) comes with
// the dictation's state.
#include <memory>

#include "common/guarded.h"
#include "dictation/hotkey_state.h"
#include "dictation/state.h"
#include "records/settings.h"

namespace quintava {

using SharedSettings = Shared<Settings>;

struct AppState {
  SharedSettings settings;
  SharedHotkeyState hotkey;
};

// The state for a freshly loaded record: the record becomes the shared settings, and its talk keys,
// copied under the settings lock, become the hotkey state's keys, not paused.
AppState make_app_state(Settings loaded);

}  // namespace quintava
