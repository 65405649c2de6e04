#pragma once
// The shared set-up of the tests that dictate on the real X display: xdotool holds the talk keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <thread>

#include "dictation/controller.h"
#include "dictation/tests/dictation_fixture.h"
#include "platform/linux/own_keys.h"
#include "platform/linux/tests/x_desktop.h"
#include "platform/linux/x_key_output.h"
#include "platform/linux/x_keyboard.h"
#include "testing/wait.h"

namespace quintava::platform::lnx {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The bar's states with the meter's repeated "recording" states counted once.
inline Lines bar_story(const std::vector<testing::SentEvent>& events) {
  Lines story;
  for (auto& line : testing::bar_lines(events)) {
    if (story.empty() || story.back() != line || line != "recording") story.push_back(line);
  }
  return story;
}

// The test's clock for the dictation's thresholds, with real sleeps: an application needs the fixed
// waits around a paste to take it.
class RealSleeps : public Clock {
 public:
  explicit RealSleeps(std::shared_ptr<Clock> time) : time_(std::move(time)) {}
  TimePoint now() override { return time_->now(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }

 private:
  std::shared_ptr<Clock> time_;
};

// The X keyboard as the hook sees it, noting every event it hands on.
class WatchedKeyboard : public Keyboard {
 public:
  explicit WatchedKeyboard(std::shared_ptr<XKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}
  std::optional<std::string> listen(Callback callback) override {
    return keyboard_->listen([this, callback](const KeyEvent& event) {
      callback(event);
      std::lock_guard guard(lock_);
      events_.push_back(event);
    });
  }
  bool is_key_down(std::uint16_t code) override { return keyboard_->is_key_down(code); }
  bool seen(std::uint16_t code, KeyEvent::Kind kind, bool simulated) {
    std::lock_guard guard(lock_);
    return std::any_of(events_.begin(), events_.end(), [&](const KeyEvent& e) {
      return e.code == code && e.kind == kind && e.simulated == simulated;
    });
  }

 private:
  std::shared_ptr<XKeyboard> keyboard_;
  std::mutex lock_;
  std::vector<KeyEvent> events_;
};

// The dictation on the X display's keyboard and key output: the hook on the real keyboard, the
// controller, and the rest of the dictation's state from the dictation tests' fixture (a clock that
// only the test moves, a virtual microphone, a temporary data folder, every event recorded).
class XDictationTest : public testing::DictationTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_X_DESKTOP();
    DictationTest::SetUp();
    base_set_up_ = true;
    install_offline_model();
    // The keys are the X display's; the microphone stays the virtual one, silent.
    current().keyboard = x_keyboard_;
    current().key_output = std::make_shared<XKeyOutput>(own_keys_);
    prepare();
    if (IsSkipped() || HasFatalFailure()) return;
    host_ = start_host();
    make_state(host_);
    auto [sender, receiver] = make_channel<HotkeyEvent>();
    hook_ = std::thread([this, sender] { run_keyboard_hook(keyboard_, hotkey_, sender); });
    ASSERT_TRUE(x_keyboard_->wait_listening(20s));
    ControllerHooks hooks{[this](const HotkeyEvent& event) {
                            std::lock_guard guard(lock_);
                            if (std::holds_alternative<ComboDown>(event)) ++downs_;
                            if (std::holds_alternative<ComboUp>(event)) ++ups_;
                            changed_.notify_all();
                          },
                          stop_.get_token()};
    controller_ = std::thread([this, receiver = std::move(receiver), sender, hooks]() mutable {
      dictation_controller(state_, receiver, sender, hooks);
    });
  }
  void TearDown() override {
    if (controller_.joinable()) {
      testing::run({"xdotool", "keyup", "Super_L", "Control_L", "Alt_L"});
      stop_.request_stop();
      controller_.join();
    }
    x_keyboard_->stop();
    if (hook_.joinable()) hook_.join();
    if (base_set_up_) DictationTest::TearDown();
  }

  // Set-up of a test's own before the dictation's state is made (the platform's other services).
  virtual void prepare() {}

  // The talk keys go down (ComboDown handled) or up (ComboUp handled), as xdotool sends them.
  void talk_keys(bool down, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"xdotool", down ? "keydown" : "keyup"};
    for (auto& key : extra) args.push_back(key);
    args.push_back(down ? "Control_L" : "Super_L");
    args.push_back(down ? "Super_L" : "Control_L");
    std::unique_lock guard(lock_);
    const int before = down ? downs_ : ups_;
    guard.unlock();
    ASSERT_EQ(testing::run(args).status, 0);
    guard.lock();
    ASSERT_TRUE(changed_.wait_for(guard, 20s, [&] { return (down ? downs_ : ups_) > before; }))
        << (down ? "no ComboDown" : "no ComboUp");
  }
  // A press and release of the talk keys, `held` long on the test clock.
  void talk_keys_for(Duration held) {
    talk_keys(true);
    clock_->advance(held);
    talk_keys(false);
  }
  bool recording() {
    return state_.recording->with([](const std::optional<Recording>& slot) { return slot.has_value(); });
  }
  bool locked() {
    return state_.recording->with([](const std::optional<Recording>& slot) { return slot && slot->locked; });
  }
  // The bar's story once the recording has ended and the bar is hidden again.
  Lines story_when_hidden() {
    log_->wait_until([](const std::vector<testing::SentEvent>& events) {
      auto lines = testing::bar_lines(events);
      return lines.size() > 1 && lines.back() == "hidden";
    });
    return bar_story(log_->events());
  }

  std::shared_ptr<OwnKeys> own_keys_ = std::make_shared<OwnKeys>();
  std::shared_ptr<XKeyboard> x_keyboard_ = std::make_shared<XKeyboard>(own_keys_);
  WatchedKeyboard keyboard_{x_keyboard_};
  AppHandle host_;
  SharedHotkeyState hotkey_ = make_shared_guarded(HotkeyState{{"ControlLeft", "MetaLeft"}, false});
  std::thread hook_, controller_;
  std::stop_source stop_;
  std::mutex lock_;
  std::condition_variable changed_;
  int downs_ = 0, ups_ = 0;
  bool base_set_up_ = false;
};

}  // namespace quintava::platform::lnx
