// The level meter: the live bar state it sends for the recording in progress, and when it asks
// for a hands-free recording to end.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#include "dictation/meter.h"
#include "dictation/tests/dictation_fixture.h"
#include "testing/wait.h"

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
  EXPECT_EQ(pill_meter_tick(state_.recording, *settings_, sender), MeterTick::idle);
  EXPECT_TRUE(log_->events().empty());

  record(true, 0.5f, 1.0, 1.5, 2500ms);
  EXPECT_EQ(pill_meter_tick(state_.recording, *settings_, sender), MeterTick::auto_stop);
  EXPECT_EQ(receiver.try_recv(), HotkeyEvent{AutoStop{}});
  ASSERT_EQ(log_->events().size(), 1u);
  EXPECT_EQ(log_->events()[0].payload,
            nlohmann::json::parse(R"({"phase":"recording","level":0.5,"mode":"command","locked":true,"message":"",)"
                                  R"("theme":"paper","accent":"#000000","scale":2.0,"elapsed":2.5})"));

  record(false, 0.5f, 1.0, 1.5, 2500ms);
  EXPECT_EQ(pill_meter_tick(state_.recording, *settings_, sender), MeterTick::shown);
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  EXPECT_EQ(log_->events().size(), 2u);
}

// A field of the kernel's status of the thread `tid` of this process.
std::string thread_status(pid_t tid, std::string_view field) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field) && line[field.size()] == ':') return line.substr(field.size() + 1);
  return {};
}

// How many times the thread has been taken off a processor: each wake-up counts one.
long wake_ups(pid_t tid) {
  return std::stol(thread_status(tid, "voluntary_ctxt_switches")) +
         std::stol(thread_status(tid, "nonvoluntary_ctxt_switches"));
}

// While nothing records the thread waits for the next recording without waking (an idle program
// costs nothing for it); it ticks while one records and ends with the dictation state.
TEST_F(MeterTest, TheThreadSleepsWhileNothingRecordsTicksWithEachRecordingAndEndsWithTheState) {
  make_state();
  Bell& started = *state_.recording_started;
  std::atomic<pid_t> tid = 0;
  std::thread meter([&, sender = channel_.first, slot = std::weak_ptr(state_.recording),
                     bell = state_.recording_started, settings = settings_] {
    tid = gettid();
    pill_meter_thread(sender, slot, bell, settings);
  });
  // Blocked in the bell's wait (not on its way into it).
  auto asleep = [&] {
    return started.waiting() == 1 && thread_status(tid, "State").find('S') != std::string::npos;
  };
  // Over an idle stretch as long as ten ticks of a recording the thread does not wake at all.
  auto stays_asleep = [&] {
    const long before = wake_ups(tid);
    std::this_thread::sleep_for(330ms);
    return wake_ups(tid) - before;
  };
  ASSERT_TRUE(testing::wait_until(asleep));
  EXPECT_EQ(stays_asleep(), 0);
  EXPECT_TRUE(log_->events().empty());

  for (int recording = 1; recording <= 2; ++recording) {
    const std::size_t before = log_->events().size();
    record(false, 0.5f, 0, 0, 0ms);
    started.ring();
    EXPECT_TRUE(testing::wait_until([&] { return log_->events().size() >= before + 2; })) << recording;
    state_.recording->with([](std::optional<Recording>& slot) { slot.reset(); });
    EXPECT_TRUE(testing::wait_until(asleep)) << recording;
    EXPECT_EQ(stays_asleep(), 0) << recording;
  }

  state_.recording.reset();
  meter.join();
}

}  // namespace
}  // namespace quintava
