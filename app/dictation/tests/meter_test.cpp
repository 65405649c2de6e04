// The level meter: the live bar state it sends for the recording in progress, and when it asks
// for a hands-free recording to end.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "dictation/meter.h"
#include "dictation/tests/dictation_fixture.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;

constexpr double kNever = std::numeric_limits<double>::infinity();

TEST(Meter, AutoStopNeedsAHandsFreeRecordingSpeechAndThenThePause) {
  struct Case {
    bool locked, on;
    double speech, silence, pause;
    bool due;
  } cases[] = {
      {true, true, 1.0, 1.5, 1.5, true},
      {true, true, 0.8, 1.5, 1.5, true},
      {true, true, 1.0, 1.4, 1.5, false},
      {true, true, 0.0, 10.0, 1.5, false},  // a user who says nothing is never stopped
      {true, true, 0.0, kNever, 1.5, false},
      {true, true, 0.79, 10.0, 1.5, false},
      {false, true, 5.0, 10.0, 1.5, false},  // held recordings end by their keys
      {true, false, 5.0, 10.0, 1.5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auto_stop_due(c.locked, c.on, c.speech, c.silence, c.pause), c.due)
        << c.locked << c.on << " " << c.speech << " " << c.silence;
  }
}

class MeterTest : public testing::DictationTest {
 protected:
  // Puts a recording without a capture thread into the slot, started `ago` before now.
  void record(bool locked, float level, double speech, double silence, Duration ago) {
    Recording recording;
    recording.capture.state = std::make_shared<CaptureState>();
    recording.capture.state->level = level;
    recording.capture.state->tracker.speech_seconds = speech;
    recording.capture.state->tracker.silence_seconds = silence;
    recording.started = clock_->now() - ago;
    recording.mode = DictationMode::command;
    recording.locked = locked;
    state_.recording->with([&](std::optional<Recording>& slot) { slot = std::move(recording); });
  }

  std::pair<HotkeySender, HotkeyReceiver> channel_ = make_channel<HotkeyEvent>();
};

TEST_F(MeterTest, TickSendsTheLiveStateAndAsksForTheStopWhenDue) {
  make_state();
  settings_->with([](Settings& s) {
    s.theme = "paper";
    s.customAccent = "#000000";
    s.indicatorScale = 2;
    s.handsFreePause = 1.5;
  });
  auto& [sender, receiver] = channel_;
  EXPECT_FALSE(pill_meter_tick(state_.recording, *settings_, sender));
  EXPECT_TRUE(log_->events().empty());

  record(true, 0.5f, 1.0, 1.5, 2500ms);
  EXPECT_TRUE(pill_meter_tick(state_.recording, *settings_, sender));
  EXPECT_EQ(receiver.try_recv(), HotkeyEvent{AutoStop{}});
  ASSERT_EQ(log_->events().size(), 1u);
  EXPECT_EQ(log_->events()[0].payload,
            nlohmann::json::parse(R"({"phase":"recording","level":0.5,"mode":"command","locked":true,"message":"",)"
                                  R"("theme":"paper","accent":"#000000","scale":2.0,"elapsed":2.5})"));

  record(false, 0.5f, 1.0, 1.5, 2500ms);
  EXPECT_FALSE(pill_meter_tick(state_.recording, *settings_, sender));
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  EXPECT_EQ(log_->events().size(), 2u);
}

TEST_F(MeterTest, ThreadEndsWithTheDictationState) {
  make_state();
  std::thread meter(pill_meter_thread, channel_.first, std::weak_ptr(state_.recording), settings_);
  state_.recording.reset();
  meter.join();
}

}  // namespace
}  // namespace quintava
