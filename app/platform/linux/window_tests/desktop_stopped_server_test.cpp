// A hands-free dictation while the X server stands still (the private desktop's Xvfb held with
// SIGSTOP, as a server that stops reading): the bar's states only wait for the bar's own thread,
// so the level meter goes on ticking, the auto-stop ends the recording and the dictation is
// finished without the X server; once it runs again the bar shows the newest state.
#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "desktop_host_session.h"
#include "dictation/controller.h"
#include "dictation/tests/dictation_fixture.h"
#include "pages/config.h"
#include "pages/page_table.h"
#include "platform/linux/bar_frames.h"
#include "private_desktop.h"
#include "testing/wait.h"
#include "x_probe.h"

namespace quintava::platform::lnx {
namespace {

using namespace std::chrono_literals;
using testing::DesktopHostSession;
using testing::XProbe;

// The desktop's bar, with every state it is given noted on the way.
class WatchedBar final : public RecordingBar {
 public:
  explicit WatchedBar(std::shared_ptr<RecordingBar> bar) : bar_(std::move(bar)) {}
  bool show() override { return bar_->show(); }
  bool update(const PillState& state) override {
    {
      std::lock_guard guard(lock_);
      states_.push_back(state);
    }
    changed_.notify_all();
    return bar_->update(state);
  }
  void place(std::optional<PillPlace> at) override { bar_->place(at); }
  void hide() override { bar_->hide(); }

  std::vector<PillState> states() {
    std::lock_guard guard(lock_);
    return states_;
  }
  // Waits until a state of `phase` has been given; false after `limit`.
  bool wait_for(PillPhase phase, std::chrono::seconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] {
      for (const auto& state : states_)
        if (state.phase == phase) return true;
      return false;
    });
  }

 private:
  std::shared_ptr<RecordingBar> bar_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<PillState> states_;
};

// The capsule's cut (its extents in the window) that the bar takes for `state`.
std::array<int, 4> cut_for(const PillState& state) {
  BarFrames frames(460, 140, false, {});
  BarSurface surface;
  surface.cut = true;
  frames.set_surface(surface, 0);
  frames.take(state, 0);
  const ShapeBox box = frames.shape();
  return {box.x, box.y, box.x + box.width, box.y + box.height};
}

class DesktopStoppedServerTest : public testing::DictationTest {
 protected:
  void SetUp() override {
    QUINTAVA_NEED_DESKTOP();
    DictationTest::SetUp();
    base_set_up_ = true;
    install_offline_model();
    // A microphone in real time, which hears silence when it is fed nothing.
    platform::virt::VirtualDeviceSetup microphone;
    microphone.name = "Desk microphone, live";
    microphone.input_config = {1, 16000, platform::SampleType::F32};
    microphone.silence_when_idle = true;
    live_microphone_ = audio_->add_device(microphone);
    audio_->set_default_input(live_microphone_);
    settings_->with([](Settings& s) {
      s.provider = "local";
      s.localModel = "small";
      s.talkMode = "toggle";
      s.autoStopHandsFree = true;
      s.handsFreePause = 1.5;
    });

    session_ = std::make_unique<DesktopHostSession>(page_host_setup(build_app_context(embedded_pages())));
    ASSERT_TRUE(session_->host) << session_->error;
    bar_ = std::make_shared<WatchedBar>(session_->host->recording_bar());
    current().recording_bar = bar_;
    make_state(session_->host);
    x_ = std::make_unique<XProbe>();

    auto [sender, receiver] = make_channel<HotkeyEvent>();
    sender_ = sender;
    ControllerHooks hooks{[this](const HotkeyEvent& event) {
                            std::lock_guard guard(lock_);
                            if (std::holds_alternative<AutoStop>(event)) ++auto_stops_;
                          },
                          stop_.get_token()};
    controller_ = std::thread([this, receiver = std::move(receiver), sender, hooks]() mutable {
      dictation_controller(state_, receiver, sender, hooks);
    });
  }

  void TearDown() override {
    server_runs(true);
    clock_->hold_long_sleeps(false);
    if (controller_.joinable()) {
      stop_.request_stop();
      controller_.join();
    }
    if (base_set_up_) DictationTest::TearDown();  // the platform as it was, the bar's own again
    x_.reset();
    session_.reset();
  }

  // Holds the X server still, or lets it run again.
  void server_runs(bool on) {
    if (on == server_running_) return;
    ASSERT_EQ(kill(testing::PrivateDesktop::get().x_server_pid(), on ? SIGCONT : SIGSTOP), 0);
    server_running_ = on;
  }

  int auto_stops() {
    std::lock_guard guard(lock_);
    return auto_stops_;
  }

  std::unique_ptr<DesktopHostSession> session_;
  std::shared_ptr<WatchedBar> bar_;
  std::unique_ptr<XProbe> x_;
  std::shared_ptr<platform::virt::VirtualAudioDevice> live_microphone_;
  std::optional<HotkeySender> sender_;
  std::thread controller_;
  std::stop_source stop_;
  std::mutex lock_;
  int auto_stops_ = 0;
  bool server_running_ = true;
  bool base_set_up_ = false;
};

TEST_F(DesktopStoppedServerTest, TheDictationGoesOnAndTheBarCatchesUpOnceTheServerRuns) {
  // The finishing task stands still at its pause before the bar's last hide: its outcome stays.
  clock_->hold_long_sleeps(true);
  sender_->send(ComboDown{});
  ASSERT_TRUE(bar_->wait_for(PillPhase::recording, 20s));
  Window bar = None;
  ASSERT_TRUE(testing::wait_until([&] {
    bar = session_->x_window("pill");
    return bar != None && x_->viewable(bar);
  }));

  server_runs(false);
  const std::size_t before = bar_->states().size();
  ASSERT_FALSE(live_microphone_->feed(speech()));
  // The speech, then the pause: the meter asks for the stop, the controller stops the recording and
  // the finishing task shows its outcome, all while the X server reads nothing.
  ASSERT_TRUE(bar_->wait_for(PillPhase::done, 120s)) << "the dictation waited for the X server";
  ASSERT_TRUE(clock_->wait_held(1));
  EXPECT_EQ(auto_stops(), 1);
  EXPECT_FALSE(processing());
  EXPECT_EQ(text_box(), "Hello World. Bye. ");

  const auto states = bar_->states();
  std::vector<PillPhase> phases;
  std::size_t ticks = 0;
  for (std::size_t i = before; i < states.size(); ++i) {
    if (states[i].phase == PillPhase::recording) ++ticks;
    if (phases.empty() || phases.back() != states[i].phase) phases.push_back(states[i].phase);
  }
  EXPECT_EQ(phases, (std::vector<PillPhase>{PillPhase::recording, PillPhase::processing, PillPhase::done}));
  // Seconds of the meter's states went by: more frames than the X connection holds unread.
  EXPECT_GE(ticks, 60u);

  // Running again, the bar shows the outcome: the window stands cut to the message's capsule.
  server_runs(true);
  const PillState newest = states.back();
  ASSERT_NE(cut_for(newest), cut_for(states[before]));
  EXPECT_TRUE(testing::wait_until([&] { return x_->viewable(bar) && x_->shape_extents(bar) == cut_for(newest); }))
      << "the bar stands cut to the capsule of " << newest.message;

  clock_->hold_long_sleeps(false);
  EXPECT_TRUE(bar_->wait_for(PillPhase::hidden, 20s));
  EXPECT_TRUE(testing::wait_until([&] { return !x_->viewable(bar); }));
}

}  // namespace
}  // namespace quintava::platform::lnx
