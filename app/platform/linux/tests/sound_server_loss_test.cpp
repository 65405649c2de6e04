// The sound server goes away under a recording and under a meeting: on a server of the test's own,
// ended as a crash ends it (SIGKILL) and, for the meeting, started again. A dictation ends at once
// with an error and pastes nothing; a meeting tells the user while the sound is away, records
// again once the server is back, and its transcript marks the stretch without sound.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>

#include "base/unicode.h"
#include "dictation/controller.h"
#include "dictation/tests/dictation_fixture.h"
#include "dictation/tests/running_controller.h"
#include "meetings/running.h"
#include "meetings/tests/meeting_host_fixture.h"
#include "meetings/tests/meeting_test_support.h"
#include "platform/linux/pulse_devices.h"
#include "platform/virtual/wav_file.h"
#include "sound_server.h"
#include "testing/fake_openai.h"
#include "testing/speech_samples.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;

// A private server with speakers (a null sink) and a microphone (a pipe source fed through `fifo`).
std::vector<std::string> speakers_and_microphone(const std::string& fifo) {
  return {"module-null-sink sink_name=speakers " + lnx_test::described_argument("Speakers", "sink"),
          "module-pipe-source source_name=microphone file=" + fifo + " format=s16le rate=16000 channels=1 " +
              lnx_test::described_argument("Microphone", "source")};
}

// Writes the samples into the microphone's FIFO, followed by more silence than the FIFO holds, so
// that once this returns the server has read all of the speech. Opened for this write only: a
// FIFO whose server has gone has no reader.
bool speak_into(const std::string& fifo, const std::vector<float>& samples) {
  std::vector<std::int16_t> pcm = lnx_test::to_pcm16(samples);
  pcm.resize(pcm.size() + 16000 * 5 / 2, 0);
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  const auto* bytes = reinterpret_cast<const char*>(pcm.data());
  std::size_t left = pcm.size() * sizeof(std::int16_t);
  while (left > 0) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, 30000) <= 0) break;
    const ssize_t n = write(fd, bytes, left);
    if (n < 0 && errno != EAGAIN) break;
    if (n > 0) {
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return left == 0;
}

class RecordingWhenTheSoundServerGoes : public testing::DictationTest {
 protected:
  void SetUp() override {
    QUINTAVA_NEEDS_SOUND_SERVER();
    DictationTest::SetUp();
    install_offline_model();
    server_.emplace(dir_.path(), speakers_and_microphone(fifo_));
    ASSERT_TRUE(server_->start()) << server_->log();
    ASSERT_TRUE(server_->pactl("set-default-source microphone"));
    platform::current().audio = std::make_shared<platform::lnx::PulseAudioSystem>();
    make_state();
    controller_.emplace(state_);
  }
  void TearDown() override {
    controller_.reset();
    DictationTest::TearDown();
  }

  // Sends an event as the hook would and waits until the controller has handled it.
  void send(HotkeyEvent event) { ASSERT_TRUE(controller_->send(std::move(event))); }
  bool recording() {
    return state_.recording->with([](const std::optional<Recording>& slot) { return slot.has_value(); });
  }
  std::size_t captured() {
    return state_.recording->with([](std::optional<Recording>& slot) -> std::size_t {
      if (!slot) return 0;
      std::lock_guard guard(slot->capture.state->lock);
      return slot->capture.state->samples.size();
    });
  }

  std::string fifo_ = (dir_.path() / "microphone.fifo").string();
  std::optional<lnx_test::PrivateSoundServer> server_;
  std::optional<testing::RunningController> controller_;
};

TEST_F(RecordingWhenTheSoundServerGoes, TheRecordingEndsWithAnErrorAndNothingIsPasted) {
  send(ComboDown{{"ControlLeft", "MetaLeft"}});
  ASSERT_TRUE(recording());
  ASSERT_TRUE(speak_into(fifo_, speech()));
  ASSERT_TRUE(testing::wait_until([&] { return captured() > 16000; })) << captured();

  server_->end();
  const std::string told = "error: The sound server stopped, so the recording ended. Nothing was pasted";
  EXPECT_TRUE(log_->wait_until([&](const std::vector<testing::SentEvent>& events) {
    const auto lines = testing::bar_lines(events);
    return std::find(lines.begin(), lines.end(), told) != lines.end();
  })) << ::testing::PrintToString(testing::bar_lines(log_->events()));
  EXPECT_FALSE(recording());

  // The release finds nothing to stop: nothing is transcribed, pasted or kept.
  send(ComboUp{});
  EXPECT_FALSE(processing());
  EXPECT_EQ(text_box(), "");
  EXPECT_TRUE(load_history().empty());
}

// The sound server's devices, with the frames that the microphone's streams have handed to the
// program counted, so a test knows when what it spoke has arrived (the server reads a FIFO at once,
// but may still hold the sound when it ends).
class HeardAudio : public platform::AudioSystem {
 public:
  std::shared_ptr<platform::AudioDevice> default_input_device() override { return wrap(server_->default_input_device()); }
  std::shared_ptr<platform::AudioDevice> default_output_device() override {
    return wrap(server_->default_output_device());
  }
  platform::AudioResult<std::vector<std::shared_ptr<platform::AudioDevice>>> input_devices() override {
    auto list = server_->input_devices();
    if (list)
      for (auto& device : *list.value) device = wrap(device);
    return list;
  }
  // Microphone frames handed over so far.
  std::size_t heard() const { return heard_->load(); }

 private:
  class Device : public platform::AudioDevice {
   public:
    Device(std::shared_ptr<platform::AudioDevice> real, std::shared_ptr<std::atomic<std::size_t>> heard)
        : real_(std::move(real)), heard_(std::move(heard)) {}
    std::optional<std::string> name() const override { return real_->name(); }
    bool supports_input() const override { return real_->supports_input(); }
    platform::AudioResult<platform::StreamConfig> default_input_config() const override {
      return real_->default_input_config();
    }
    platform::AudioResult<platform::StreamConfig> default_output_config() const override {
      return real_->default_output_config();
    }
    platform::AudioResult<std::unique_ptr<platform::AudioStream>> build_input_stream(
        const platform::StreamConfig& config, platform::InputCallback data, platform::StreamErrorCallback error) override {
      if (real_->name() == "Microphone")
        data = std::visit(
            [&](auto callback) -> platform::InputCallback {
              using Callback = decltype(callback);
              return Callback([callback, heard = heard_, channels = config.channels](auto buffer) {
                *heard += buffer.size() / channels;
                callback(buffer);
              });
            },
            std::move(data));
      return real_->build_input_stream(config, std::move(data), std::move(error));
    }
    platform::AudioResult<std::unique_ptr<platform::AudioStream>> build_output_stream(
        const platform::StreamConfig& config, platform::OutputCallback data, platform::StreamErrorCallback error) override {
      return real_->build_output_stream(config, std::move(data), std::move(error));
    }

   private:
    std::shared_ptr<platform::AudioDevice> real_;
    std::shared_ptr<std::atomic<std::size_t>> heard_;
  };

  std::shared_ptr<platform::AudioDevice> wrap(std::shared_ptr<platform::AudioDevice> device) {
    if (!device) return nullptr;
    return std::make_shared<Device>(std::move(device), heard_);
  }

  std::shared_ptr<platform::lnx::PulseAudioSystem> server_ = std::make_shared<platform::lnx::PulseAudioSystem>();
  std::shared_ptr<std::atomic<std::size_t>> heard_ = std::make_shared<std::atomic<std::size_t>>(0);
};

class MeetingWhenTheSoundServerGoes : public meeting_test::MeetingHost {
 protected:
  void SetUp() override {
    QUINTAVA_NEEDS_SOUND_SERVER();
    if (!meeting_test::use_fake_provider(fake_, settings_)) GTEST_SKIP() << meeting_test::kNeedsKeyring;
    MeetingHost::SetUp();
    server_.emplace(sounds_.path(), speakers_and_microphone(fifo_));
    ASSERT_TRUE(server_->start()) << server_->log();
    audio_ = std::make_shared<HeardAudio>();  // on the test's server: made once it is chosen
    platform::current().audio = audio_;
    settings_.inputDevice = "Microphone";
    fake_.respond("/audio/transcriptions",
                  [this](const testing::RecordedRequest& r) { return meeting_test::numbered_transcription(r, counter_); });
  }

  // The recordings the server runs (the meeting's microphone and the speakers' monitor).
  std::size_t recordings() {
    const auto listed = server_->pactl("list short source-outputs");
    if (!listed || listed->empty()) return 0;
    return static_cast<std::size_t>(std::count(listed->begin(), listed->end(), '\n')) + 1;
  }
  bool bar_said(const std::string& phase, const std::string& message) {
    for (const auto& pill : pills())
      if (pill["phase"] == phase && pill["message"] == message) return true;
    return false;
  }

  // Speaks into the microphone and waits until the program has heard all of it.
  void speak(const std::vector<float>& samples) {
    const std::size_t before = audio_->heard();
    ASSERT_TRUE(speak_into(fifo_, samples));
    ASSERT_TRUE(meeting_test::eventually([&] { return audio_->heard() >= before + samples.size(); }))
        << audio_->heard() - before << " of " << samples.size() << " samples heard";
  }

  testing::FakeOpenAi fake_;
  std::atomic<int> counter_{0};
  testing_support::TempDir sounds_;
  std::string fifo_ = (sounds_.path() / "microphone.fifo").string();
  std::optional<lnx_test::PrivateSoundServer> server_;
  std::shared_ptr<HeardAudio> audio_;
};

TEST_F(MeetingWhenTheSoundServerGoes, ItRecordsAgainWhenTheServerIsBackAndTheGapIsMarked) {
  const auto before = testing::speech_samples(sounds_.path(), "I will send the deck to everyone before Friday.");
  ASSERT_FALSE(before.empty()) << "espeak-ng or sox failed";
  auto shared = std::make_shared<Guarded<Settings>>(settings_);
  ASSERT_EQ(toggle_meeting_notes(app_, *shared), std::nullopt);
  ASSERT_TRUE(meeting_test::eventually([&] { return recordings() == 2; }));
  speak(before);

  // The server ends: what was heard before is transcribed at once, and once the sound has been away
  // for a while the user is told.
  server_->end();
  EXPECT_TRUE(meeting_test::eventually([] { return live_transcript_lines().size() == 1; }));
  EXPECT_TRUE(meeting_test::eventually(
      [&] { return bar_said("error", "The meeting isn't being recorded: the sound server stopped"); }));

  // It is back (its microphone's FIFO made anew, as a first start makes it): both sides record
  // again, and the user hears of it.
  std::filesystem::remove(fifo_);
  ASSERT_TRUE(server_->start()) << server_->log();
  EXPECT_TRUE(meeting_test::eventually([&] { return recordings() == 2; })) << recordings();
  EXPECT_TRUE(meeting_test::eventually([&] { return bar_said("done", "The meeting is being recorded again"); }));
  speak(before);
  ASSERT_EQ(toggle_meeting_notes(app_, *shared), std::nullopt);
  ASSERT_TRUE(meeting_test::eventually([this] { return finished(); }));

  // The user's words before and after (the test's microphone delivers faster than real time, so
  // their times say little), and one line, for both sides, for the gap.
  const Meeting meeting = *stored();
  EXPECT_EQ(meeting.status, "ready") << meeting.error.value_or("");
  EXPECT_NE(meeting.transcript.find("You: point1 "), std::string::npos) << meeting.transcript;
  EXPECT_NE(meeting.transcript.find("point2 "), std::string::npos) << meeting.transcript;
  std::vector<std::string_view> gaps;
  for (std::string_view line : split_lines(meeting.transcript))
    if (line.find("] (No sound was recorded for ") != std::string_view::npos) gaps.push_back(line);
  ASSERT_EQ(gaps.size(), 1u) << meeting.transcript;
  EXPECT_TRUE(gaps[0].ends_with(" \u2014 the sound server stopped)")) << gaps[0];
}

}  // namespace
}  // namespace quintava
