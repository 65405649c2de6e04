// Voice activity on real speech: the recording kept by scripts/speech-sample and speech
// synthesised at test time with espeak-ng (resampled with sox), beside steady noise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "speech/audio.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/wav_file.h"
#include "speech/voice_activity.h"

namespace quintava {
namespace {

namespace fs = std::filesystem;
using platform::virt::WavAudio;

std::vector<float> mono16k(const std::string& path) {
  auto read = platform::virt::read_wav_file(path);
  if (auto* error = std::get_if<std::string>(&read)) {
    ADD_FAILURE() << *error;
    return {};
  }
  auto& audio = std::get<WavAudio>(read);
  return platform::virt::convert_audio(audio, 1, 16000);
}

class VoiceActivitySpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("voice-speech-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The recording of the speech sample, or nothing when bootstrap has not fetched it.
  std::vector<float> sample() {
    if (!fs::exists(QUINTAVA_SPEECH_SAMPLE)) return {};
    return mono16k(QUINTAVA_SPEECH_SAMPLE);
  }

  // Speech synthesised by espeak-ng, resampled to 16 kHz by sox.
  std::vector<float> synthesised(const std::string& text) {
    auto raw = (folder_ / "raw.wav").string();
    auto out = (folder_ / "speech.wav").string();
    std::string command = "espeak-ng -w '" + raw + "' '" + text + "' && sox '" + raw + "' -r 16000 -b 16 -c 1 '" +
                          out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return mono16k(out);
  }

  fs::path folder_;
};

std::vector<float> silence(double seconds) { return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f); }

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

VoiceTracker tracked(const std::vector<float>& samples) {
  VoiceTracker t;
  for (std::size_t at = 0; at < samples.size(); at += 160)
    track_voice_activity(t, std::span<const float>(samples).subspan(at, std::min<std::size_t>(160, samples.size() - at)));
  return t;
}

#define REQUIRE_AUDIO(rec)                                                                   \
  if ((rec).empty()) GTEST_SKIP() << "speech fixture unavailable: run scripts/bootstrap"

TEST_F(VoiceActivitySpeech, SpeechSampleHasSpeechThroughout) {
  auto rec = sample();
  REQUIRE_AUDIO(rec);
  ASSERT_EQ(rec.size(), 176000u);  // 11 s
  auto t = tracked(rec);
  EXPECT_GT(t.speech_seconds, 3.0);
  EXPECT_LT(t.speech_seconds, 9.0);
  EXPECT_LT(t.silence_seconds, 1.0);
  auto region = find_speech_region(rec);
  EXPECT_GT(region.samples.size(), 9u * 16000u);
  EXPECT_GT(region.speech_seconds, 3.0);
  EXPECT_LE(region.speech_seconds, 11.0);
  // Its pauses are all shorter than 1.2 s.
  EXPECT_EQ(shorten_pauses(rec).size(), rec.size());
}

TEST_F(VoiceActivitySpeech, LongSilencesAreCutAndSpeechIsKept) {
  auto rec = sample();
  REQUIRE_AUDIO(rec);
  auto padded = joined({silence(2), rec, silence(3), rec, silence(4)});
  auto region = find_speech_region(padded);
  // The region starts 0.3 s before the first speech and ends 0.3 s after the last.
  EXPECT_GT(region.samples.size(), 25u * 16000u);
  EXPECT_LT(region.samples.size(), 26u * 16000u);
  auto shortened = shorten_pauses(padded);
  const double seconds = static_cast<double>(shortened.size()) / 16000;
  EXPECT_GT(seconds, 22.0 + 3 * 0.48 - 0.1);
  EXPECT_LT(seconds, 22.0 + 3 * 0.48 + 1.0);
  EXPECT_NEAR(tracked(shortened).speech_seconds, 2 * tracked(rec).speech_seconds, 0.5);
}

TEST_F(VoiceActivitySpeech, SynthesisedSpeechThenSilence) {
  auto speech = synthesised("Testing one two three. This is a short dictation about the weather.");
  REQUIRE_AUDIO(speech);
  auto rec = joined({silence(1), speech, silence(2)});
  auto t = tracked(rec);
  EXPECT_GT(t.speech_seconds, 1.0);
  EXPECT_GT(t.silence_seconds, 1.8);  // the trailing pause, as a hands-free stop would see it
  EXPECT_LT(t.silence_seconds, 2.5);
  auto region = find_speech_region(rec);
  EXPECT_GT(region.speech_seconds, 1.5);
  EXPECT_LT(region.samples.size(), speech.size() + 16000u);
  // The leading second is shorter than a long pause and stays; the trailing two seconds shrink.
  auto shortened = shorten_pauses(rec);
  EXPECT_LT(shortened.size(), rec.size() - 22400u);
  EXPECT_GT(shortened.size(), speech.size());
}

TEST_F(VoiceActivitySpeech, SteadyNoiseHasNoSpeechAndNoRegion) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
  std::vector<float> noise(3 * 16000);
  for (auto& x : noise) x = dist(gen);
  EXPECT_EQ(tracked(noise).speech_seconds, 0.0);
  EXPECT_TRUE(find_speech_region(noise).samples.empty());
  // Every frame is as loud as the quiet tenth, so the whole noise is one long pause.
  EXPECT_EQ(shorten_pauses(noise).size(), 15u * 512u + noise.size() % 512u);
}

TEST_F(VoiceActivitySpeech, CaptureFromAFortyEightKilohertzMicrophoneTracksLikeTheFile) {
  auto rec = sample();
  REQUIRE_AUDIO(rec);
  using namespace platform::virt;
  auto audio = std::make_shared<VirtualAudioSystem>();
  VirtualDeviceSetup setup;
  setup.name = "Array Microphone";
  setup.input_config = {2, 48000, platform::SampleType::I16};
  setup.speed = 0;
  auto device = audio->add_device(setup);
  audio->set_default_input(device);
  auto started = start_capture(MicrophoneSource{}, audio);
  ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started));
  auto& handle = std::get<CaptureHandle>(started);
  ASSERT_EQ(device->feed_wav(QUINTAVA_SPEECH_SAMPLE), std::nullopt);
  ASSERT_TRUE(device->wait_until_drained(std::chrono::seconds(20)));
  double speech;
  {
    std::lock_guard guard(handle.state->lock);
    speech = handle.state->tracker.speech_seconds;
  }
  auto samples = stop_capture(std::move(handle));
  EXPECT_NEAR(static_cast<double>(samples.size()), 176000.0, 200.0);
  EXPECT_NEAR(speech, tracked(rec).speech_seconds, 0.5);
}

}  // namespace
}  // namespace quintava
