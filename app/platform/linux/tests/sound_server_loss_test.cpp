// The sound goes away under a recording and under a meeting: on a server of the test's own, ended
// as a crash ends it (SIGKILL) and started again, or with its microphone taken away. A dictation
// ends at once and what was said before is transcribed and pasted into the application once the
// talk keys are let go; a meeting tells the user while the sound is away, records again once the
// server is back, and its transcript marks the stretch without sound.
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
#include "platform/linux/linux_desktop.h"
#include "platform/linux/tests/x_dictation_fixture.h"
#include "platform/linux/x_key_output.h"
#include "meetings/running.h"
#include "meetings/templates.h"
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
  bool sound_service_answers() override { return server_->sound_service_answers(); }
  // Microphone frames handed over so far.
  std::size_t heard() const { return heard_->load(); }

 private:
  class Device : public platform::AudioDevice {
   public:
    Device(std::shared_ptr<platform::AudioDevice> real, std::shared_ptr<std::atomic<std::size_t>> heard)
        : real_(std::move(real)), heard_(std::move(heard)) {}
    std::optional<std::string> name() const override { return real_->name(); }
    bool supports_input() const override { return real_->supports_input(); }
    bool is_hands_free_headset() const override { return real_->is_hands_free_headset(); }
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
    server_.emplace(sounds_.path(), lnx_test::speakers_and_microphone(fifo_));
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
      [&] { return bar_said("error", "The meeting isn't being recorded"); }));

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

namespace quintava::platform::lnx {
namespace {

// A dictation on the real X display and a sound server of the test's own (PulseAudio, or PipeWire
// with its PulseAudio server): xdotool holds the talk keys, the server's microphone hears espeak-ng's
// speech, a loopback speech service answers, and the text goes to the GTK test application.
class DictationWhenTheSoundGoes : public XDictationTest,
                                  public ::testing::WithParamInterface<lnx_test::SoundServerKind> {
 protected:
  void prepare() override {
    if (auto why = lnx_test::sound_server_kind_missing(GetParam())) GTEST_SKIP() << *why;
    server_.emplace(sounds_.path(), lnx_test::speakers_and_microphone(fifo_), GetParam());
    serve_session_services(current());  // its sound on the test's server, which PULSE_SERVER names
    current().keyboard = x_keyboard_;
    current().key_output = std::make_shared<XKeyOutput>(own_keys_);
    current().clock = std::make_shared<RealSleeps>(clock_);
    if (!use_cloud(provider_.base_url())) GTEST_SKIP() << "no credential store: scripts/test runs one";
    settings_->with([](Settings& s) {
      s.talkMode = "hold";
      s.inputDevice = "Microphone";
    });
    ASSERT_TRUE(field_.wait_focused());
  }

  // The server started afresh, its microphone's FIFO made anew as a first start makes it. Returns
  // once the program has joined the server and lists its microphone: the server answering pactl
  // does not mean the program's connection is made yet (it tries when the server's folder changes,
  // and no sooner than a moment after its last try), and talk keys pressed before that find no
  // sound server.
  void start_server() {
    std::filesystem::remove(fifo_);
    ASSERT_TRUE(server_->start()) << server_->log();
    const auto listed = [] {
      const auto names = input_device_names(current().audio);
      return std::find(names.begin(), names.end(), "Microphone") != names.end();
    };
    ASSERT_TRUE(testing::wait_until(listed)) << ::testing::PrintToString(input_device_names(current().audio));
  }
  // Takes the microphone away, as unplugging it does.
  void unplug_microphone() {
    const auto modules = server_->pactl("list short modules");
    ASSERT_TRUE(modules);
    for (std::string_view line : split_lines(*modules)) {
      if (line.find("module-pipe-source") == std::string_view::npos) continue;
      ASSERT_TRUE(server_->pactl("unload-module " + std::string(line.substr(0, line.find('\t')))));
      return;
    }
    FAIL() << "no microphone module: " << *modules;
  }
  std::size_t captured() {
    return state_.recording->with([](std::optional<Recording>& slot) -> std::size_t {
      if (!slot) return 0;
      std::lock_guard guard(slot->capture.state->lock);
      return slot->capture.state->samples.size();
    });
  }
  std::vector<testing::RecordedRequest> transcriptions() {
    std::vector<testing::RecordedRequest> sent;
    for (auto& request : provider_.requests())
      if (request.path.ends_with("/audio/transcriptions")) sent.push_back(request);
    return sent;
  }

  testing::FakeOpenAi provider_;
  testing::TextField field_{"Letter to the team"};
  testing_support::TempDir sounds_;
  std::string fifo_ = (sounds_.path() / "microphone.fifo").string();
  std::optional<lnx_test::PrivateSoundServer> server_;
};

TEST_P(DictationWhenTheSoundGoes, WhatWasSaidBeforeIsPastedOnceTheKeysAreLetGo) {
  const std::string sentence = "Please put the meeting on Thursday afternoon.";
  struct Case {
    const char* name;
    std::function<void()> lose;
    std::string outcome;
  } cases[] = {
      {"the sound server ends", [&] { server_->end(); }, "done: 7 words before the sound server stopped"},
      {"the microphone is unplugged", [&] { unplug_microphone(); }, "done: 7 words before the microphone went away"},
  };
  std::size_t dictations = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_server();
    field_.set_text("");
    log_->clear();
    provider_.script("/audio/transcriptions", {{200, nlohmann::json{{"text", sentence}}.dump()}});
    provider_.script("/chat/completions", {{200, testing::chat_reply(sentence)}});

    // The user speaks with the talk keys held, and the sound goes away while they still hold them.
    talk_keys(true);
    ASSERT_TRUE(recording()) << ::testing::PrintToString(testing::bar_lines(log_->events()));
    ASSERT_TRUE(speak_into(fifo_, speech()));
    ASSERT_TRUE(testing::wait_until([&] { return captured() >= speech().size(); })) << captured();
    clock_->advance(4s);
    c.lose();

    // The recording ends at once and what was said goes to the speech service; nothing is pasted
    // while the keys are held.
    ASSERT_TRUE(testing::wait_until([&] { return transcriptions().size() == dictations + 1; }, 60s));
    ++dictations;
    EXPECT_FALSE(recording());
    // The user goes on speaking into the lost microphone a while (longer than the output waits for
    // held modifiers before it sends its keys anyway).
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(field_.text(), "");
    talk_keys(false);
    EXPECT_TRUE(testing::wait_until([&] { return !processing(); }, 60s));
    EXPECT_EQ(story_when_hidden(), (Lines{"recording", "processing", c.outcome, "hidden"}));
    EXPECT_TRUE(field_.wait_text(sentence + " ")) << field_.text();
    EXPECT_FALSE(recording());  // the release started nothing

    // What the service heard is the speech.
    const auto request = transcriptions().back();
    auto wav = std::find_if(request.parts.begin(), request.parts.end(),
                            [](const auto& part) { return part.content_type == "audio/wav"; });
    ASSERT_NE(wav, request.parts.end());
    auto sent = virt::parse_wav(std::vector<std::uint8_t>(wav->content.begin(), wav->content.end()));
    ASSERT_TRUE(std::holds_alternative<virt::WavAudio>(sent)) << std::get<std::string>(sent);
    const auto heard = lnx_test::trimmed(std::get<virt::WavAudio>(sent).samples);
    const auto said = lnx_test::trimmed(speech());
    EXPECT_NEAR(static_cast<double>(heard.size()), static_cast<double>(said.size()), 16000 * 0.1);
    EXPECT_GT(lnx_test::best_match(heard, said, 1600).correlation, 0.9);
  }
  EXPECT_EQ(load_history().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Servers, DictationWhenTheSoundGoes,
                         ::testing::Values(lnx_test::SoundServerKind::pulseaudio, lnx_test::SoundServerKind::pipewire),
                         [](const auto& info) { return lnx_test::kind_name(info.param); });

}  // namespace
}  // namespace quintava::platform::lnx
