// Stopping a recording: the silence checks in their order, on real captures of the virtual
// microphone, and the hand-over of an accepted recording to the finishing task.
#include <gtest/gtest.h>

#include <random>

#include "dictation/finish.h"
#include "dictation/foreground.h"
#include "dictation/stop.h"
#include "dictation/tests/dictation_fixture.h"
#include "testing/wait.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using testing::bar_lines;
using Lines = std::vector<std::string>;

TEST(Stop, SilenceChecksDecideInTheirOrder) {
  const std::string silent = "Your microphone is silent. Check it isn't muted, or pick another in Settings";
  struct Case {
    HeardSound heard;
    std::optional<std::string> message;
    bool error;
  } cases[] = {
      {{0.5f, 0.6, 0.1, "", false}, "Didn't hear anyone speaking", false},
      {{0.5f, 1.2, 0.1, "", false}, std::nullopt, false},
      {{0.5f, 0.5, 0.3, "", false}, std::nullopt, false},
      {{0.5f, 0.19, 5.0, "", false}, "Didn't catch that", false},
      {{0.5f, 0.2, 0.25, "", false}, std::nullopt, false},
      {{0.0f, 0.0, 0.0, "", false}, silent, true},  // before the empty region of a too short recording
      {{0.99e-4f, 5.0, 5.0, "", false}, silent, true},
      {{1e-4f, 0.0, 0.0, "", false}, "Didn't catch that", false},
      // The silent microphone is named.
      {{0.0f, 0.0, 0.0, "USB Headset Microphone", false},
       "USB Headset Microphone is silent. Check it isn't muted, or pick another in Settings", true},
      // A stream that ended may have gone before any sound came: nothing was heard, the microphone
      // is not known to be silent; what was heard is judged as usual.
      {{0.0f, 0.0, 0.0, "USB Headset Microphone", true}, "Didn't catch that", false},
      {{0.5f, 0.6, 0.1, "Desk", true}, "Didn't hear anyone speaking", false},
      {{0.5f, 1.2, 0.1, "Desk", true}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto rejected = reject_recording(c.heard);
    ASSERT_EQ(rejected.has_value(), c.message.has_value())
        << c.heard.peak << " " << c.heard.region_speech_s << " " << c.heard.voiced_speech_s << " " << c.heard.lost;
    if (!rejected) continue;
    EXPECT_EQ(rejected->message, *c.message);
    EXPECT_EQ(rejected->error, c.error);
  }
}

TEST(Stop, TheSilentMicrophonesNameIsCutSoTheBarShowsItIsSilent) {
  const std::string advice = " is silent. Check it isn't muted, or pick another in Settings";
  const std::string thirty = "Built-in Audio Analog Stereo 2";  // 30 characters: whole
  EXPECT_EQ(silent_microphone_message(thirty), thirty + advice);
  EXPECT_EQ(silent_microphone_message("  Desk  "), "Desk" + advice);
  EXPECT_EQ(silent_microphone_message(" "), "Your microphone" + advice);
  // Cut in characters, not bytes, and never after a blank.
  EXPECT_EQ(silent_microphone_message("Mikrofon für Besprechungsräume, Zimmer 4"),
            "Mikrofon für Besprechungsräum\u2026" + advice);
  EXPECT_EQ(silent_microphone_message("USB Audio Device Microphones (rear)"),
            "USB Audio Device Microphones\u2026" + advice);
}

// Quiet room noise with a loud burst of noise (no voice) of `burst_s` seconds in it.
std::vector<float> noise_burst(double burst_s) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> samples;
  for (int i = 0; i < 16000; ++i) samples.push_back(0.001f * noise(random));
  for (int i = 0; i < burst_s * 16000; ++i) samples.push_back(0.3f * noise(random));
  for (int i = 0; i < 16000; ++i) samples.push_back(0.001f * noise(random));
  return samples;
}

class StopTest : public testing::DictationTest {
 protected:
  // Records the microphone fed with `samples` until it has taken them all; the recording's start
  // lies `length` before the test clock's now.
  void record(const std::vector<float>& samples, Duration length) {
    microphone_->feed(samples);
    auto started = start_capture(MicrophoneSource{""});
    ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started)) << std::get<std::string>(started);
    ASSERT_TRUE(microphone_->wait_until_drained(10s));
    Recording recording;
    recording.capture = std::get<CaptureHandle>(std::move(started));
    recording.app = foreground_window_info();
    recording.started = clock_->now() - length;
    state_.recording->with([&](std::optional<Recording>& slot) { slot = std::move(recording); });
  }
};

TEST_F(StopTest, SilentAndSpeechlessRecordingsAreRejectedWithAMessage) {
  make_state();
  struct Case {
    std::vector<float> samples;
    std::string bar;
  } cases[] = {
      {std::vector<float>(16000, 0.0f),
       "error: Desk microphone is silent"},
      {std::vector<float>(1000, 0.2f), "done: Didn't catch that"},  // under 1600 samples: no region
      {noise_burst(0.1), "done: Didn't catch that"},
      {noise_burst(0.6), "done: Didn't hear anyone speaking"},
  };
  for (const auto& c : cases) {
    log_->clear();
    record(c.samples, 1s);
    stop_dictation(state_);
    ASSERT_TRUE(log_->wait_until([](auto& events) { return bar_lines(events).size() == 2; })) << c.bar;
    EXPECT_EQ(bar_lines(log_->events()), (Lines{c.bar, "hidden"}));
    EXPECT_FALSE(processing());
    EXPECT_FALSE(state_.recording->with([](auto& slot) { return slot.has_value(); }));
  }

  log_->clear();
  stop_dictation(state_);  // nothing left to stop: no cue, no bar
  EXPECT_TRUE(log_->events().empty());
}

TEST_F(StopTest, AcceptedRecordingIsHandedToTheFinishingTask) {
  ASSERT_GT(speech().size(), 16000u) << "espeak-ng and sox are needed";
  install_offline_model();
  settings_->with([](Settings& s) { s.theme = "paper"; });
  make_state();
  record(speech(), 2500ms);

  stop_dictation(state_);
  EXPECT_TRUE(processing());
  auto first = log_->events().at(0).payload;
  EXPECT_EQ(first["phase"], "processing");
  EXPECT_EQ(first["mode"], "dictation");
  EXPECT_EQ(first["theme"], "paper");

  ASSERT_TRUE(wait_hidden_after("done")) << ::testing::PrintToString(bar_lines(log_->events()));
  EXPECT_FALSE(processing());
  auto history = load_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].raw, "Hello world.  Bye.");
  EXPECT_EQ(history[0].language, "de");
  EXPECT_EQ(history[0].seconds, 2.5);
  EXPECT_EQ(history[0].appName, "Notes");
  EXPECT_EQ(text_box(), history[0].text + " ");
}

// The stream ended before the stop (the meter had not reported it yet): what was heard is
// transcribed and pasted all the same, and the bar says why the recording ended there.
TEST_F(StopTest, ARecordingWhoseStreamEndedIsFinishedWithWhatWasHeard) {
  ASSERT_GT(speech().size(), 16000u) << "espeak-ng and sox are needed";
  install_offline_model();
  make_state();
  record(speech(), 2500ms);
  microphone_->inject_error(platform::sound_server_gone_error);
  ASSERT_TRUE(testing::wait_until([&] {
    return state_.recording->with([](std::optional<Recording>& slot) {
      std::lock_guard guard(slot->capture.state->lock);
      return slot->capture.state->lost.has_value();
    });
  }));

  stop_dictation(state_);
  ASSERT_TRUE(wait_hidden_after("done")) << ::testing::PrintToString(bar_lines(log_->events()));
  auto history = load_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(bar_lines(log_->events()).at(1), "done: " + std::to_string(count_words(history[0].text)) +
                                                  " words before the sound server stopped");
  EXPECT_EQ(text_box(), history[0].text + " ");
}

}  // namespace
}  // namespace quintava
