// The talk-key hook driven through the virtual desktop's keyboard on a real hook thread, the key
// name table and the display labels.
#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include "dictation/hotkey.h"
#include "dictation/key_names.h"
#include "platform/platform.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/manual_clock.h"

namespace quintava {
namespace {

using platform::VirtualDesktop;

std::string keys_text(const KeySet& keys) {
  std::string out;
  for (const auto& key : keys) out += (out.empty() ? "" : ",") + key;
  return out;
}

}  // namespace

// GoogleTest prints a variant through its alternatives, so each alternative gets its own printer.
void PrintTo(const ComboDown& down, std::ostream* os) { *os << "ComboDown{" << keys_text(down.keys) << "}"; }
void PrintTo(const ComboUp&, std::ostream* os) { *os << "ComboUp"; }
void PrintTo(const ModifierDown& mod, std::ostream* os) { *os << "ModifierDown{" << keys_text(mod.keys) << "}"; }
void PrintTo(const OtherKey& other, std::ostream* os) { *os << "OtherKey{" << other.key << "}"; }

namespace {

TEST(HotkeyKeyNames, CodesMapToTheirNames) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0x08, "Backspace"},   {0x0D, "Return"},     {0x25, "LeftArrow"},   {0x30, "Num0"},
      {0x31, "Num1"},        {0x39, "Num9"},       {0x41, "KeyA"},        {0x42, "KeyB"},
      {0x5A, "KeyZ"},        {0x5B, "MetaLeft"},   {0x5C, "MetaRight"},   {0x5D, "Unknown93"},
      {0x60, "Kp0"},         {0x69, "Kp9"},        {0x6C, "Unknown108"},  {0x6E, "KpDelete"},
      {0x70, "F1"},          {0x79, "F10"},        {0x7B, "F12"},         {0x7C, "Unknown124"},
      {0x10, "Unknown16"},   {0x11, "Unknown17"},  {0x12, "Unknown18"},   {0xA4, "Alt"},
      {0xA5, "AltGr"},       {0xE2, "IntlBackslash"}, {0x00, "Unknown0"}, {0xFFFF, "Unknown65535"},
      {0x10041, "KeyA"},  // only the low 16 bits count
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(key_name(code), name) << code;
}

TEST(HotkeyKeyNames, EveryNameLeadsBackToItsCode) {
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    auto back = key_code(key_name(code));
    ASSERT_TRUE(back.has_value()) << code;
    EXPECT_EQ(*back, code);
  }
  for (const char* never : {"KpReturn", "Function", "ArrowLeft", "Unknown65", "Unknown065", "Unknown", "keya"}) {
    EXPECT_FALSE(key_code(never).has_value()) << never;
  }
}

TEST(HotkeyKeyNames, ExactlyEightModifiers) {
  for (const char* name : {"Alt", "AltGr", "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight", "ControlLeft",
                           "ControlRight"}) {
    EXPECT_TRUE(is_modifier(name)) << name;
  }
  for (const char* name : {"CapsLock", "NumLock", "Unknown93", "Unknown16", "alt", "KeyA"}) {
    EXPECT_FALSE(is_modifier(name)) << name;
  }
}

TEST(HotkeyLabel, DisplayNamesJoinedWithPlus) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"ControlLeft", "MetaLeft"}, "Ctrl + Win"},
      {{"AltGr", "KeyK"}, "Right Alt + K"},
      {{"ControlLeft", "ControlRight"}, "Ctrl + Ctrl"},
      {{}, ""},
      {{"ShiftRight", "Alt", "MetaRight", "Space"}, "Shift + Alt + Win + Space"},
      {{"Key", "F5"}, " + F5"},
      {{"F5", "Num1", "Escape", "LeftArrow", "Unknown93"}, "F5 + Num1 + Escape + LeftArrow + Unknown93"},
      {{"controlleft", "Keyboard"}, "controlleft + board"},
  };
  for (const auto& [keys, label] : cases) EXPECT_EQ(hotkey_label(keys), label);
}

// A hook thread listening on a virtual desktop, fed by key names.
class HotkeyHook : public ::testing::Test {
 protected:
  void SetUp() override { start({"ControlLeft", "MetaLeft"}); }

  void start(std::vector<std::string> talk_keys) {
    hotkey_ = make_shared_guarded(HotkeyState{std::move(talk_keys), false});
    auto [sender, receiver] = make_channel<HotkeyEvent>();
    receiver_.emplace(std::move(receiver));
    keyboard_ = desktop_->keyboard();
    thread_ = std::thread([this, sender = std::move(sender)]() mutable {
      error_ = run_keyboard_hook(*keyboard_, hotkey_, std::move(sender));
    });
    ASSERT_TRUE(desktop_->wait_listening());
  }

  void TearDown() override {
    desktop_->stop_listening();
    if (thread_.joinable()) thread_.join();
  }

  void press(const std::string& name) { desktop_->press(*key_code(name)); }
  void release(const std::string& name) { desktop_->release(*key_code(name)); }
  void set_keys(std::vector<std::string> keys) {
    hotkey_->with([&](HotkeyState& state) { state.keys = std::move(keys); });
  }
  void set_paused(bool paused) {
    hotkey_->with([&](HotkeyState& state) { state.paused = paused; });
  }

  // Every event the hook has sent since the last call.
  std::vector<HotkeyEvent> events() {
    desktop_->wait_idle();
    std::vector<HotkeyEvent> out;
    while (auto event = receiver_->try_recv()) out.push_back(std::move(*event));
    return out;
  }

  std::shared_ptr<VirtualDesktop> desktop_ =
      std::make_shared<VirtualDesktop>(std::make_shared<platform::ManualClock>());
  std::shared_ptr<platform::Keyboard> keyboard_;
  SharedHotkeyState hotkey_;
  std::optional<HotkeyReceiver> receiver_;
  std::thread thread_;
  std::optional<std::string> error_;
};

using Events = std::vector<HotkeyEvent>;

TEST_F(HotkeyHook, ComboModifiersOtherKeysAndRepeats) {
  press("ControlLeft");
  EXPECT_EQ(events(), (Events{OtherKey{"ControlLeft"}}));
  press("ControlLeft");  // auto-repeat before the combination: nothing
  press("MetaLeft");
  EXPECT_EQ(events(), (Events{ComboDown{{"ControlLeft", "MetaLeft"}}}));
  press("MetaLeft");
  press("ControlLeft");
  press("Alt");
  press("Alt");
  EXPECT_EQ(events(), (Events{ModifierDown{{"Alt", "ControlLeft", "MetaLeft"}}}));
  press("KeyA");
  press("KeyA");
  EXPECT_EQ(events(), (Events{OtherKey{"KeyA"}}));
  release("KeyA");
  release("Alt");
  EXPECT_EQ(events(), (Events{}));
  release("MetaLeft");
  EXPECT_EQ(events(), (Events{ComboUp{}}));
  release("ControlLeft");
  EXPECT_EQ(events(), (Events{}));
}

TEST_F(HotkeyHook, CompletesOnTheLastKeyInAnyOrderWithExtraKeysHeld) {
  press("ShiftLeft");
  press("MetaLeft");
  press("ControlLeft");
  EXPECT_EQ(events(), (Events{OtherKey{"ShiftLeft"}, OtherKey{"MetaLeft"},
                              ComboDown{{"ControlLeft", "MetaLeft", "ShiftLeft"}}}));
  // Released and pressed again while the other talk key is still held: a new combination.
  release("ControlLeft");
  press("ControlLeft");
  EXPECT_EQ(events(), (Events{ComboUp{}, ComboDown{{"ControlLeft", "MetaLeft", "ShiftLeft"}}}));
}

TEST_F(HotkeyHook, TheProgramsOwnSimulatedKeysSendNothing) {
  press("ControlLeft");
  press("MetaLeft");
  events();
  auto session = desktop_->key_output()->open();  // a copy of the selection, as a command starts
  session->send(platform::OutputKey::Control, platform::KeyDirection::Press);
  session->send(platform::OutputKey::C, platform::KeyDirection::Click);
  session->send(platform::OutputKey::Control, platform::KeyDirection::Release);
  EXPECT_EQ(events(), (Events{}));
  press("KeyA");  // a key the user types still counts
  EXPECT_EQ(events(), (Events{OtherKey{"KeyA"}}));
}

TEST_F(HotkeyHook, RightWindowsKeyIsAModifierAndTheMenuKeyIsNot) {
  press("ControlLeft");
  press("MetaLeft");
  events();
  press("MetaRight");
  press("Unknown93");
  EXPECT_EQ(events(), (Events{ModifierDown{{"ControlLeft", "MetaLeft", "MetaRight"}}, OtherKey{"Unknown93"}}));
}

TEST_F(HotkeyHook, OneKeyCombinationAndDuplicatedNames) {
  set_keys({"F9", "F9"});
  press("F9");
  press("F9");
  release("F9");
  EXPECT_EQ(events(), (Events{ComboDown{{"F9"}}, ComboUp{}}));
}

TEST_F(HotkeyHook, EmptyOrUnreachableTalkListsNeverComplete) {
  for (std::vector<std::string> keys : {std::vector<std::string>{}, {"ArrowLeft"}, {"KpReturn", "ControlLeft"}}) {
    set_keys(keys);
    press("ControlLeft");
    press("ControlLeft");
    press("MetaLeft");
    release("MetaLeft");
    release("ControlLeft");
    EXPECT_EQ(events(), (Events{OtherKey{"ControlLeft"}, OtherKey{"MetaLeft"}}));
  }
}

TEST_F(HotkeyHook, NewTalkKeysWhileActiveEndOnAReleaseOfTheNewList) {
  press("ControlLeft");
  press("MetaLeft");
  events();
  set_keys({"F9", "ControlLeft"});
  release("MetaLeft");
  EXPECT_EQ(events(), (Events{}));
  press("F9");  // a talk key of the new list while active: nothing
  release("F9");
  EXPECT_EQ(events(), (Events{ComboUp{}}));
}

TEST_F(HotkeyHook, TalkListEmptiedWhileActiveEndsOnTheNextRelease) {
  press("ControlLeft");
  press("MetaLeft");
  press("KeyA");
  events();
  set_keys({});
  release("KeyA");
  EXPECT_EQ(events(), (Events{ComboUp{}}));
  press("KeyA");
  release("ControlLeft");
  EXPECT_EQ(events(), (Events{OtherKey{"KeyA"}}));
}

TEST_F(HotkeyHook, PauseIgnoresEveryEventAndKeepsTheHeldSet) {
  press("ControlLeft");
  events();
  set_paused(true);
  press("MetaLeft");
  release("ControlLeft");
  EXPECT_EQ(events(), (Events{}));
  set_paused(false);
  // ControlLeft was released during the pause; it stays held for the hook, but the keyboard
  // reports it up, so MetaLeft alone does not complete the combination.
  press("MetaLeft");
  EXPECT_EQ(events(), (Events{OtherKey{"MetaLeft"}}));
  press("ControlLeft");
  EXPECT_EQ(events(), (Events{ComboDown{{"ControlLeft", "MetaLeft"}}}));
}

// The resync above needs the keyboard: a hook state cannot be made without one.
static_assert(!std::is_constructible_v<HookState, HotkeySender, SharedHotkeyState>);
static_assert(std::is_constructible_v<HookState, HotkeySender, SharedHotkeyState, platform::Keyboard&>);

TEST_F(HotkeyHook, KeyReleaseTheHookNeverSawDoesNotHalfHoldTheCombination) {
  // Win+L: the lock screen swallows the Windows key's release.
  press("MetaLeft");
  press("KeyL");
  desktop_->release_unseen(*key_code("MetaLeft"));
  release("KeyL");
  events();
  press("ControlLeft");
  EXPECT_EQ(events(), (Events{OtherKey{"ControlLeft"}}));
  press("MetaLeft");
  EXPECT_EQ(events(), (Events{ComboDown{{"ControlLeft", "MetaLeft"}}}));
}

TEST_F(HotkeyHook, KeyStateFollowsTheEventsWhenTheHookLagsBehind) {
  using Step = std::pair<char, std::string>;  // 'p' press, 'r' release, 'u' release the hook never sees
  const std::vector<std::pair<std::vector<Step>, Events>> cases = {
      // A quick tap: both keys are up again before the hook handles their presses.
      {{{'p', "ControlLeft"}, {'p', "MetaLeft"}, {'r', "MetaLeft"}, {'r', "ControlLeft"}},
       {OtherKey{"ControlLeft"}, ComboDown{{"ControlLeft", "MetaLeft"}}, ComboUp{}}},
      // Win+L, then the combination pressed again before the hook caught up: the lost key-up
      // counts at its place among the events, not by the keyboard's state at the end.
      {{{'p', "MetaLeft"}, {'p', "KeyL"}, {'u', "MetaLeft"}, {'r', "KeyL"}, {'p', "ControlLeft"}, {'p', "MetaLeft"}},
       {OtherKey{"MetaLeft"}, OtherKey{"KeyL"}, OtherKey{"ControlLeft"}, ComboDown{{"ControlLeft", "MetaLeft"}}}},
  };
  for (const auto& [steps, expected] : cases) {
    // Holding the talk-key state's lock stalls the hook at its first event while every step is made.
    hotkey_->with([&](HotkeyState&) {
      for (const auto& [action, key] : steps) {
        if (action == 'p') press(key);
        if (action == 'r') release(key);
        if (action == 'u') desktop_->release_unseen(*key_code(key));
      }
    });
    EXPECT_EQ(events(), expected);
    for (const char* key : {"ControlLeft", "MetaLeft"}) release(key);
    events();
  }
}

TEST_F(HotkeyHook, ClosedChannelDropsMessagesAndTheHookGoesOn) {
  receiver_.reset();
  press("ControlLeft");
  press("MetaLeft");
  release("MetaLeft");
  desktop_->wait_idle();
  EXPECT_TRUE(desktop_->wait_listening(std::chrono::milliseconds(0)));
}

TEST(HotkeyThread, FailedInstallationIsWrittenToStandardError) {
  auto desktop = std::make_shared<VirtualDesktop>(std::make_shared<platform::ManualClock>());
  desktop->fail_hook_install("WH_KEYBOARD_LL could not be installed (system error 5)");
  auto saved = platform::current().keyboard;
  platform::current().keyboard = desktop->keyboard();
  auto [sender, receiver] = make_channel<HotkeyEvent>();
  ::testing::internal::CaptureStderr();
  keyboard_hook_thread(make_shared_guarded(HotkeyState{{"F9"}, false}), sender);
  const auto err = ::testing::internal::GetCapturedStderr();
  platform::current().keyboard = saved;
  EXPECT_EQ(err, "keyboard hook failed: WH_KEYBOARD_LL could not be installed (system error 5)\n");
}

TEST(HotkeyChannel, KeepsOrderAndEndsWhenEverySenderIsGone) {
  auto [sender, receiver] = make_channel<HotkeyEvent>();
  std::thread producer([copy = sender] {
    for (int i = 0; i < 100; ++i) copy.send(OtherKey{std::to_string(i)});
  });
  { auto drop = std::move(sender); }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(receiver.recv(), HotkeyEvent{OtherKey{std::to_string(i)}});
  producer.join();
  EXPECT_FALSE(receiver.recv().has_value());
}

}  // namespace
}  // namespace quintava
