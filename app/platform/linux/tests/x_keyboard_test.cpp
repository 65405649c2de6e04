// The keyboard of the real X display: keys that xdotool types as the user arrive with their
// virtual-key codes, the program's own XTest keys are told apart, and the state of each key is known
// as of the event being handled and at this moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/linux/own_keys.h"
#include "platform/linux/tests/x_desktop.h"
#include "platform/linux/x_key_output.h"
#include "platform/linux/x_keyboard.h"
#include "testing/wait.h"

namespace quintava::platform::lnx {
namespace {

using namespace std::chrono_literals;
using Kind = KeyEvent::Kind;

struct Seen {
  Kind kind;
  std::uint16_t code;
  bool simulated;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << (seen.kind == Kind::Press ? "press " : "release ") << std::hex << "0x" << seen.code
             << (seen.simulated ? " (ours)" : "");
}

class XKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_X_DESKTOP();
    listener_ = std::thread([this] {
      ended_ = keyboard_->listen([this](const KeyEvent& event) {
        std::lock_guard guard(lock_);
        seen_.push_back({event.kind, event.code, event.simulated});
        if (on_event_) on_event_(event);
      });
    });
    ASSERT_TRUE(keyboard_->wait_listening(20s)) << ended_.value_or("");
  }
  void TearDown() override {
    keyboard_->stop();
    if (listener_.joinable()) listener_.join();
  }

  // The events seen once `count` have arrived (or after the limit: what there is).
  std::vector<Seen> seen(std::size_t count) {
    testing::wait_until([&] {
      std::lock_guard guard(lock_);
      return seen_.size() >= count;
    }, 20s);
    std::lock_guard guard(lock_);
    return seen_;
  }
  bool wait_seen(const std::function<bool(const std::vector<Seen>&)>& done) {
    return testing::wait_until([&] {
      std::lock_guard guard(lock_);
      return done(seen_);
    }, 20s);
  }
  void forget() {
    std::lock_guard guard(lock_);
    seen_.clear();
  }

  std::shared_ptr<OwnKeys> own_ = std::make_shared<OwnKeys>();
  std::shared_ptr<XKeyboard> keyboard_ = std::make_shared<XKeyboard>(own_);
  std::shared_ptr<XKeyOutput> output_ = std::make_shared<XKeyOutput>(own_);
  std::thread listener_;
  std::optional<std::string> ended_;
  std::mutex lock_;
  std::vector<Seen> seen_;
  std::function<void(const KeyEvent&)> on_event_;
};

TEST_F(XKeyboardTest, KeysTypedByTheUserArriveWithTheirCodes) {
  // xdotool's key name -> the virtual-key code; left and right modifiers stay apart, the Super key is
  // the Windows key, the keypad's Enter is Return.
  const std::pair<const char*, std::uint16_t> keys[] = {
      {"Control_L", 0xA2}, {"Control_R", 0xA3}, {"Shift_L", 0xA0}, {"Shift_R", 0xA1}, {"Alt_L", 0xA4},
      {"Super_L", 0x5B},   {"Super_R", 0x5C},   {"a", 0x41},       {"z", 0x5A},       {"5", 0x35},
      {"F1", 0x70},        {"F12", 0x7B},       {"Escape", 0x1B},  {"Return", 0x0D},  {"KP_Enter", 0x0D},
      {"space", 0x20},     {"Left", 0x25},      {"semicolon", 0xBA}, {"Menu", 0x5D},  {"KP_7", 0x67},
  };
  for (const auto& [key, code] : keys) {
    forget();
    testing::xdotool({"key", key});
    // xdotool adds presses and releases of the modifiers it thinks a key needs: only this key's count.
    const Seen release{Kind::Release, code, false};
    ASSERT_TRUE(wait_seen([&](const std::vector<Seen>& all) { return std::count(all.begin(), all.end(), release) > 0; }))
        << key;
    std::vector<Seen> of_key;
    for (const auto& event : seen(0))
      if (event.code == code) of_key.push_back(event);
    EXPECT_EQ(of_key.front(), (Seen{Kind::Press, code, false})) << key;
  }
}

TEST_F(XKeyboardTest, AKeyOfANonLatinLayoutKeepsTheCodeOfItsPlace) {
  ASSERT_EQ(testing::run({"setxkbmap", "-layout", "us,ru", "-option", "grp:caps_toggle"}).status, 0);
  testing::xdotool({"key", "Caps_Lock"});  // to the Russian layout: the A key types Cyrillic_ef
  forget();
  testing::xdotool({"key", "Cyrillic_ef"});
  // The Caps Lock's own events can still arrive after forget(): what counts is from the A key's press on.
  const Seen press{Kind::Press, 0x41, false}, release{Kind::Release, 0x41, false};
  ASSERT_TRUE(wait_seen([&](const std::vector<Seen>& all) { return std::count(all.begin(), all.end(), release) > 0; }));
  const auto all = seen(0);
  EXPECT_EQ(std::vector<Seen>(std::find(all.begin(), all.end(), press), all.end()), (std::vector<Seen>{press, release}))
      << ::testing::PrintToString(all);
  testing::run({"setxkbmap", "-layout", "us", "-option", ""});
}

TEST_F(XKeyboardTest, TheProgramsOwnKeysAreToldApartFromOtherProgramsInjectedKeys) {
  {
    auto session = output_->open();
    ASSERT_EQ(session->send(OutputKey::Control, KeyDirection::Press), std::nullopt);
    ASSERT_EQ(session->send(OutputKey::V, KeyDirection::Click), std::nullopt);
    ASSERT_EQ(session->send(OutputKey::Control, KeyDirection::Release), std::nullopt);
  }
  // xdotool injects through the same XTest device, as the user.
  testing::xdotool({"key", "ctrl+v"});
  ASSERT_TRUE(wait_seen([](const std::vector<Seen>& all) {
    return std::count(all.begin(), all.end(), Seen{Kind::Release, 0x56, false}) > 0;
  }));
  auto all = seen(0);
  ASSERT_GE(all.size(), 8u);
  EXPECT_EQ(std::vector<Seen>(all.begin(), all.begin() + 4), (std::vector<Seen>{{Kind::Press, 0xA2, true},
                                                                                {Kind::Press, 0x56, true},
                                                                                {Kind::Release, 0x56, true},
                                                                                {Kind::Release, 0xA2, true}}));
  EXPECT_EQ(all[4], (Seen{Kind::Press, 0xA2, false}));
  EXPECT_EQ(all[5], (Seen{Kind::Press, 0x56, false}));
  for (std::size_t i = 4; i < all.size(); ++i) EXPECT_FALSE(all[i].simulated) << all[i];

  // While another program holds Ctrl on the XTest device, the program's own Ctrl press makes no
  // event; that send must not make the other program's next Ctrl press look like the program's own.
  testing::xdotool({"keydown", "Control_L"});
  ASSERT_TRUE(wait_seen([](const std::vector<Seen>& all) {
    return std::count(all.begin(), all.end(), Seen{Kind::Press, 0xA2, false}) > 1;
  }));
  forget();
  {
    auto session = output_->open();
    ASSERT_EQ(session->send(OutputKey::Control, KeyDirection::Press), std::nullopt);
    ASSERT_EQ(session->send(OutputKey::V, KeyDirection::Click), std::nullopt);
    ASSERT_EQ(session->send(OutputKey::Control, KeyDirection::Release), std::nullopt);
  }
  // The own Ctrl release ends the other program's hold, so it makes an event: wait for it too, or
  // it could arrive after the records are cleared and be taken for the next press.
  ASSERT_TRUE(wait_seen([](const std::vector<Seen>& all) {
    return std::count(all.begin(), all.end(), Seen{Kind::Release, 0x56, true}) > 0 &&
           std::count(all.begin(), all.end(), Seen{Kind::Release, 0xA2, true}) > 0;
  }));
  forget();
  testing::xdotool({"keydown", "Control_L"});
  ASSERT_TRUE(wait_seen([](const std::vector<Seen>& all) { return !all.empty(); }));
  EXPECT_EQ(seen(1).front(), (Seen{Kind::Press, 0xA2, false}));
  testing::xdotool({"keyup", "Control_L"});
}

TEST_F(XKeyboardTest, KnowsWhichKeysAreDownNowAndAsOfTheEventBeingHandled) {
  testing::xdotool({"keydown", "Shift_L"});
  seen(1);
  EXPECT_TRUE(keyboard_->is_key_down(0xA0));
  EXPECT_TRUE(keyboard_->is_key_down(0x10));  // the generic Shift
  EXPECT_FALSE(keyboard_->is_key_down(0xA1));

  // In the callback: the state before the event (Shift down, A not yet).
  // The listener calls the hook under lock_: it is set, and what it wrote read, under it too.
  std::vector<bool> asked;
  {
    std::lock_guard guard(lock_);
    on_event_ = [&](const KeyEvent& event) {
      if (event.code == 0x41 && event.kind == Kind::Press)
        asked = {keyboard_->is_key_down(0xA0), keyboard_->is_key_down(0x41)};
    };
  }
  testing::xdotool({"key", "a"});
  seen(3);
  {
    std::lock_guard guard(lock_);
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
    on_event_ = nullptr;  // `asked` ends with this test
  }

  testing::xdotool({"keyup", "Shift_L"});
  seen(5);
  EXPECT_FALSE(keyboard_->is_key_down(0xA0));

  // A session dropped between a press and its release leaves no key down.
  {
    auto session = output_->open();
    ASSERT_EQ(session->send(OutputKey::Shift, KeyDirection::Press), std::nullopt);
    EXPECT_TRUE(keyboard_->is_key_down(0xA0));
  }
  EXPECT_FALSE(keyboard_->is_key_down(0xA0));
}

}  // namespace
}  // namespace quintava::platform::lnx
