// The application state built at start-up from the loaded settings.
#include <gtest/gtest.h>

#include "shell/app_state.h"

namespace quintava {
namespace {

// The empty list must stay empty and not fall back to the defaults, and F9, AltGr, F9 must keep
// its order and its repeated key.
TEST(AppStateStart, TalkKeysOfTheLoadedRecordBecomeTheHookKeys) {
  Settings empty_keys = default_settings();
  empty_keys.talkKeys.clear();
  Settings custom = default_settings();
  custom.talkKeys = {"F9", "AltGr", "F9"};
  for (const auto& loaded : {default_settings(), empty_keys, custom}) {
    auto state = make_app_state(loaded);
    EXPECT_EQ(state.settings->copy(), loaded);
    auto hotkey = state.hotkey->copy();
    EXPECT_EQ(hotkey.keys, loaded.talkKeys);
    EXPECT_FALSE(hotkey.paused);
  }
  // Fixes the default keys by value, since the loop compares them only with the record they came
  // from.
  EXPECT_EQ(make_app_state(default_settings()).hotkey->copy().keys,
            (std::vector<std::string>{"ControlLeft", "MetaLeft"}));
}

}  // namespace
}  // namespace quintava
