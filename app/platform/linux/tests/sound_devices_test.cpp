// The sound server's devices and streams, through the capture and cue code that uses them: spoken
// audio fed to a microphone and played to speakers comes back as it went in, the cues reach the
// speakers, and a device that goes away ends its streams with the interface's error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <numbers>
#include <thread>

#include "base/unicode.h"
#include "platform/linux/pulse_devices.h"
#include "platform/platform.h"
#include "sound_server.h"
#include "speech/audio.h"
#include "speech/sound.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"

namespace quintava {
namespace {

using lnx_test::best_match;
using lnx_test::captured;
using lnx_test::OwnDefaults;
using lnx_test::TestSink;
using lnx_test::TestSource;
using lnx_test::trimmed;
using platform::lnx::PulseAudioSystem;
using platform::lnx::PulseDeviceInfo;

constexpr long kFiftyMs = 800;  // 50 ms at 16 kHz

class SoundServer : public ::testing::Test {
 protected:
  void SetUp() override { QUINTAVA_NEEDS_SOUND_SERVER(); }

  // A sentence spoken by espeak-ng into a WAV file of the test's folder.
  std::string spoken(const std::string& sentence) {
    const auto wav = (folder_.path() / "speech.wav").string();
    EXPECT_TRUE(lnx_test::run("espeak-ng -w '" + wav + "' '" + sentence + "'")) << "espeak-ng failed";
    return wav;
  }
  // The WAV file as sox converts it: 16-bit samples, or 32-bit float ones.
  std::vector<std::int16_t> pcm16(const std::string& wav, unsigned rate, unsigned channels) {
    return read_raw<std::int16_t>(wav, rate, channels, "-e signed -b 16");
  }
  std::vector<float> floats(const std::string& wav, unsigned rate, unsigned channels) {
    return read_raw<float>(wav, rate, channels, "-e floating-point -b 32");
  }

  testing_support::TempDir folder_;
  std::shared_ptr<PulseAudioSystem> server_ = std::make_shared<PulseAudioSystem>();

 private:
  template <class Sample>
  std::vector<Sample> read_raw(const std::string& wav, unsigned rate, unsigned channels, const std::string& type) {
    const auto raw = (folder_.path() / "converted.raw").string();
    EXPECT_TRUE(lnx_test::run("sox '" + wav + "' -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " +
                              type + " -t raw '" + raw + "'"))
        << "sox failed";
    const std::string bytes = testing_support::read_file(raw);
    std::vector<Sample> out(bytes.size() / sizeof(Sample));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Sample));
    return out;
  }
};

// Interleaved samples as the capture hears them from a device at `rate` that loses nothing: mono,
// 16 kHz, through the capture's own resampler.
std::vector<float> as_captured(std::span<const float> interleaved, unsigned channels, std::uint32_t rate) {
  CaptureCallbackState heard{std::make_shared<CaptureState>(), channels, Resampler{rate}};
  process_capture_chunk(heard, interleaved);
  return heard.state->samples;
}

TEST_F(SoundServer, DevicesByTheirDescriptionsWithTheDefaultsMarked) {
  TestSource microphone(folder_.path(), 44100, 2);
  TestSink speakers(22050, 1);
  ASSERT_TRUE(microphone.loaded() && speakers.loaded());

  // The inputs are the sources, without the monitors of the sinks; the run's own devices are the
  // defaults (scripts/desktop-servers).
  const auto names = input_device_names(server_);
  EXPECT_NE(std::find(names.begin(), names.end(), "Microphone"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), microphone.description()), names.end());
  for (const auto& name : names) EXPECT_EQ(name.find("Monitor of"), std::string::npos) << name;
  EXPECT_EQ(std::find(names.begin(), names.end(), speakers.description()), names.end());

  auto input = server_->default_input_device();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->name(), "Microphone");
  EXPECT_TRUE(input->supports_input());
  auto input_config = input->default_input_config();
  ASSERT_TRUE(input_config) << input_config.error;
  EXPECT_EQ(input_config.value->channels, 1);
  EXPECT_EQ(input_config.value->sample_rate, 48000u);
  EXPECT_EQ(input_config.value->sample_type, platform::SampleType::I16);
  EXPECT_FALSE(input->default_output_config());

  auto output = server_->default_output_device();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->name(), "Speakers");
  EXPECT_FALSE(output->supports_input());
  auto output_config = output->default_output_config();
  ASSERT_TRUE(output_config) << output_config.error;
  EXPECT_EQ(output_config.value->channels, 2);
  EXPECT_EQ(output_config.value->sample_rate, 48000u);
  EXPECT_EQ(output_config.value->sample_type, platform::SampleType::F32);

  auto own = server_->device_named(PulseDeviceInfo::Kind::source, microphone.name());
  ASSERT_NE(own, nullptr);
  auto own_config = own->default_input_config();
  ASSERT_TRUE(own_config);
  EXPECT_EQ(own_config.value->channels, 2);
  EXPECT_EQ(own_config.value->sample_rate, 44100u);
}

// A device described with 10,000 characters is listed by the first 127 of them and "…", as an
// input or an output, and the microphone is found again by that name.
TEST_F(SoundServer, ALongDeviceNameIsCutToWhatAListCanShow) {
  const std::string start = lnx_test::unique_name("long") + " ";
  const std::string description = start + std::string(10000 - start.size(), 'm');
  lnx_test::TestModule microphone("module-null-source source_name=" + lnx_test::unique_name("long_source") +
                                  " \"description='" + description + "'\"");
  lnx_test::TestModule speakers("module-null-sink sink_name=" + lnx_test::unique_name("long_sink") + " " +
                                lnx_test::described(description, "sink"));
  ASSERT_TRUE(microphone.loaded() && speakers.loaded());
  const std::string cut = description.substr(0, 127) + "…";

  const auto inputs = input_device_names(server_);
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), cut), inputs.end());
  for (const auto& name : inputs) EXPECT_LE(char_count(name), 128u) << name.substr(0, 40);
  auto outputs = server_->output_devices();
  ASSERT_TRUE(outputs) << outputs.error;
  EXPECT_EQ(std::count_if(outputs.value->begin(), outputs.value->end(),
                          [&](const auto& device) { return device->name() == cut; }),
            1);

  auto opened = open_capture_device(MicrophoneSource{cut}, server_);
  ASSERT_TRUE(std::holds_alternative<OpenedDevice>(opened)) << std::get<std::string>(opened);
  EXPECT_EQ(std::get<OpenedDevice>(opened).device->name(), cut);
}

TEST_F(SoundServer, SpeechIntoTheMicrophoneIsCapturedAsItWasSpoken) {
  const auto wav = spoken("The quick brown fox jumps over the lazy dog, and the capture hears every word.");
  const auto reference = floats(wav, 16000, 1);
  TestSource microphone(folder_.path(), 44100, 2);
  ASSERT_TRUE(microphone.loaded());

  auto started = start_capture(MicrophoneSource{microphone.description()}, server_);
  ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started)) << std::get<std::string>(started);
  auto handle = std::get<CaptureHandle>(std::move(started));
  ASSERT_TRUE(microphone.write(pcm16(wav, 44100, 2)));
  EXPECT_TRUE(testing::wait_until([&] { return captured(handle) + 200 >= reference.size(); }))
      << captured(handle) << " of " << reference.size() << " samples";
  const auto samples = stop_capture(std::move(handle));

  EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(reference.size()), kFiftyMs);
  const auto match = best_match(reference, samples, kFiftyMs);
  EXPECT_GT(match.correlation, 0.99) << "at a shift of " << match.shift << " samples";
}

// Whatever the rate and however the server cuts the recording into buffers, the capture keeps
// every sample the frames it received cover: the count at 16 kHz is exact.
TEST_F(SoundServer, EveryFrameOfAMicrophoneIsCapturedAtAnyRate) {
  for (const unsigned rate : {8000u, 11025u, 22050u, 44100u}) {
    SCOPED_TRACE(rate);
    TestSource microphone(folder_.path(), rate, 1);
    ASSERT_TRUE(microphone.loaded());
    auto started = start_capture(MicrophoneSource{microphone.description()}, server_);
    ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started)) << std::get<std::string>(started);
    auto handle = std::get<CaptureHandle>(std::move(started));
    const std::size_t frames = 3 * rate + 7;
    std::vector<std::int16_t> tone(frames);
    for (std::size_t j = 0; j < frames; ++j)
      tone[j] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(j) / rate));
    ASSERT_TRUE(microphone.write(tone));
    const std::size_t expected = (frames - 1) * 16000 / rate + 1;
    EXPECT_TRUE(testing::wait_until([&] { return captured(handle) >= expected; }))
        << captured(handle) << " of " << expected << " samples";
    EXPECT_EQ(stop_capture(std::move(handle)).size(), expected);
  }
}

TEST_F(SoundServer, WhatAClientPlaysIsCapturedFromTheSpeakers) {
  const auto spoken_wav = spoken("On the other side of the call someone reads the minutes of the last meeting.");
  // The client plays at the speakers' own rate, so what they play is the file itself.
  const auto wav = (folder_.path() / "call.wav").string();
  ASSERT_TRUE(lnx_test::run("sox '" + spoken_wav + "' -r 48000 -c 2 -e floating-point -b 32 '" + wav + "'"));
  const auto file = floats(wav, 48000, 2);
  TestSink speakers(48000, 2);
  ASSERT_TRUE(speakers.loaded());
  auto system = std::make_shared<OwnDefaults>(server_, speakers.name());

  auto started = start_capture(SystemAudioSource{}, system);
  ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started)) << std::get<std::string>(started);
  auto handle = std::get<CaptureHandle>(std::move(started));
  // An idle null sink renders its first two seconds in one block: the speakers play once it records.
  ASSERT_TRUE(testing::wait_until([&] { return captured(handle) > 0; }));
  ASSERT_TRUE(lnx_test::run("paplay --device=" + speakers.name() + " '" + wav + "'")) << "paplay failed";
  // The speakers go on playing silence after the client: the capture holds all it played.
  const auto played = captured(handle);
  EXPECT_TRUE(testing::wait_until([&] { return captured(handle) > played + 8000; }));
  const auto samples = trimmed(stop_capture(std::move(handle)));

  // The capture keeps every third frame of the speakers, with what lies above 8 kHz folded down:
  // where the client's sound starts among the frames decides which third it hears. The file is
  // compared as the capture hears it from each of the three starts.
  lnx_test::Match match;
  std::size_t length = 0;
  for (std::size_t start = 0; start < 3; ++start) {
    const auto reference = trimmed(as_captured(std::span(file).subspan(2 * start), 2, 48000));
    const auto found = best_match(reference, samples, kFiftyMs);
    if (found.correlation > match.correlation) {
      match = found;
      length = reference.size();
    }
  }
  EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(length), kFiftyMs);
  EXPECT_GT(match.correlation, 0.99) << "at a shift of " << match.shift << " samples";
}

// The tone a cue plays, one channel, at `rate`.
std::vector<float> cue_tone(const std::string& name, std::uint32_t rate) {
  auto tone = make_cue_tone(name, 1, rate);
  std::vector<float> out(tone.length, 0.0f);
  cue_tone_callback(tone, out);
  return out;
}

TEST_F(SoundServer, CuesAreHeardOnTheSpeakers) {
  for (const std::string cue : {"start", "stop"}) {
    SCOPED_TRACE(cue);
    TestSink speakers(48000, 2);
    ASSERT_TRUE(speakers.loaded());
    auto system = std::make_shared<OwnDefaults>(server_, speakers.name());
    auto device = system->default_output_device();
    ASSERT_NE(device, nullptr);

    std::mutex lock;
    std::vector<float> heard;
    auto recording = device->build_input_stream(
        {2, 48000, platform::SampleType::F32},
        platform::InputF32Callback([&](std::span<const float> buffer) {
          std::lock_guard guard(lock);
          heard.insert(heard.end(), buffer.begin(), buffer.end());
        }),
        nullptr);
    ASSERT_TRUE(recording) << recording.error;
    ASSERT_EQ((*recording.value)->play(), std::nullopt);
    auto heard_frames = [&] {
      std::lock_guard guard(lock);
      return heard.size() / 2;
    };
    ASSERT_TRUE(testing::wait_until([&] { return heard_frames() > 0; }));
    play_cue_thread(cue, system, platform::current().clock);
    const auto after_cue = heard_frames();
    EXPECT_TRUE(testing::wait_until([&] { return heard_frames() > after_cue + 9600; }));
    recording.value->reset();

    std::vector<float> left, right;
    for (std::size_t i = 0; i + 1 < heard.size(); i += 2) {
      left.push_back(heard[i]);
      right.push_back(heard[i + 1]);
    }
    EXPECT_EQ(left, right);
    const auto tone = trimmed(left);
    EXPECT_GT(best_match(trimmed(cue_tone(cue, 48000)), tone, 480).correlation, 0.99);
    const std::string other = cue == "start" ? "stop" : "start";
    EXPECT_LT(best_match(trimmed(cue_tone(other, 48000)), tone, 480).correlation, 0.5);
  }
}

// A desktop whose only microphone is a headset and whose default source records the speakers (the
// server makes a monitor the default when it has no other): the automatic choice takes the headset.
TEST_F(SoundServer, AHeadsetIsTheMicrophoneWhenNothingElseRecords) {
  const auto fifo = (folder_.path() / "headset.fifo").string();
  lnx_test::PrivateSoundServer private_server(
      folder_.path(),
      {"module-null-sink sink_name=speakers " + lnx_test::described_argument("Speakers", "sink"),
       "module-pipe-source source_name=headset file=" + fifo + " format=s16le rate=16000 channels=1 " +
           lnx_test::described_argument("Headset (Hands-Free)", "source")});
  ASSERT_TRUE(private_server.start()) << private_server.log();
  ASSERT_TRUE(private_server.pactl("set-default-source speakers.monitor"));
  auto server = std::make_shared<PulseAudioSystem>();
  EXPECT_EQ(server->default_input_device(), nullptr);

  auto started = start_capture(MicrophoneSource{}, server);
  ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started)) << std::get<std::string>(started);
  auto handle = std::get<CaptureHandle>(std::move(started));
  const int headset = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(headset, 0);
  const std::vector<std::int16_t> tone(8000, 3000);
  ASSERT_EQ(write(headset, tone.data(), tone.size() * 2), static_cast<ssize_t>(tone.size() * 2));
  EXPECT_TRUE(testing::wait_until([&] { return captured(handle) >= 7999; })) << captured(handle);
  close(headset);
  const auto samples = stop_capture(std::move(handle));
  ASSERT_FALSE(samples.empty());
  EXPECT_NEAR(samples[samples.size() / 2], 3000 / 32768.0f, 1e-4f);
}

// A device taken away while its stream runs: the stream says so through its error callback, once,
// with the interface's text, and dropping it returns; a new stream on it cannot be built.
TEST_F(SoundServer, ADeviceThatGoesAwayEndsItsStreamWithItsError) {
  enum class Use { record_microphone, record_speakers, play_speakers };
  for (const Use use : {Use::record_microphone, Use::record_speakers, Use::play_speakers}) {
    SCOPED_TRACE(static_cast<int>(use));
    TestSource microphone(folder_.path(), 16000, 1);
    TestSink speakers(48000, 2);
    ASSERT_TRUE(microphone.loaded() && speakers.loaded());
    auto device = use == Use::record_microphone
                      ? server_->device_named(PulseDeviceInfo::Kind::source, microphone.name())
                      : server_->device_named(PulseDeviceInfo::Kind::sink, speakers.name());
    ASSERT_NE(device, nullptr);

    std::mutex lock;
    std::size_t buffers = 0;
    std::vector<std::string> errors;
    auto count = [&] {
      std::lock_guard guard(lock);
      ++buffers;
    };
    auto error = [&](const std::string& text) {
      std::lock_guard guard(lock);
      errors.push_back(text);
    };
    const platform::StreamConfig config{1, 16000, platform::SampleType::F32};
    auto built = use == Use::play_speakers
                     ? device->build_output_stream(config, [&](std::span<float>) { count(); }, error)
                     : device->build_input_stream(config, platform::InputF32Callback([&](auto) { count(); }), error);
    ASSERT_TRUE(built) << built.error;
    ASSERT_EQ((*built.value)->play(), std::nullopt);
    if (use == Use::record_microphone) {
      ASSERT_TRUE(microphone.write(std::vector<std::int16_t>(1600, 1000)));
    }
    ASSERT_TRUE(testing::wait_until([&] {
      std::lock_guard guard(lock);
      return buffers > 0;
    }));

    use == Use::record_microphone ? microphone.remove() : speakers.remove();
    EXPECT_TRUE(testing::wait_until([&] {
      std::lock_guard guard(lock);
      return !errors.empty();
    }));
    built.value->reset();
    EXPECT_EQ(errors, std::vector<std::string>{platform::device_gone_error});

    auto again = use == Use::play_speakers
                     ? device->build_output_stream(config, [](std::span<float>) {}, nullptr)
                     : device->build_input_stream(config, platform::InputF32Callback([](auto) {}), nullptr);
    EXPECT_FALSE(again);
    EXPECT_FALSE(again.error.empty());
  }
}

TEST_F(SoundServer, ACaptureWhoseMicrophoneGoesAwayStopsWithWhatItHad) {
  TestSource microphone(folder_.path(), 16000, 1);
  ASSERT_TRUE(microphone.loaded());
  auto started = start_capture(MicrophoneSource{microphone.description()}, server_);
  ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started)) << std::get<std::string>(started);
  auto handle = std::get<CaptureHandle>(std::move(started));
  ASSERT_TRUE(microphone.write(std::vector<std::int16_t>(16000, 3000)));
  ASSERT_TRUE(testing::wait_until([&] { return captured(handle) >= 15900; }));

  microphone.remove();
  const auto samples = stop_capture(std::move(handle));
  EXPECT_GE(samples.size(), 15900u);
  EXPECT_LE(samples.size(), 16000u);
}

// What the server says of a Bluetooth device decides whether it is a hands-free headset, whatever its
// name; the profile it runs in says more than its form factor.
TEST(HandsFreeHeadsets, BluetoothHeadsetsInTheirTelephoneProfileAreHandsFree) {
  struct Case {
    const char* server_name;
    const char* bus;
    const char* api;
    const char* form_factor;
    const char* profile;
    bool hands_free;
  };
  const Case cases[] = {
      {"bluez_source.AA.handsfree_head_unit", "bluetooth", "", "headset", "handsfree_head_unit", true},
      {"bluez_source.AA.headset_head_unit", "bluetooth", "", "", "headset_head_unit", true},
      {"bluez_input.AA.0", "", "bluez5", "", "headset-head-unit", true},
      {"bluez_input.AA.0", "", "", "headset", "", true},
      {"wh1000xm4", "bluetooth", "", "headset", "", true},
      {"bluez_source.AA.a2dp_source", "bluetooth", "", "headset", "a2dp_source", false},
      {"bluez_input.AA.1", "bluetooth", "bluez5", "headset", "bap-duplex", false},
      {"bluez_input.AA.2", "bluetooth", "", "speaker", "", false},
      {"alsa_input.usb-headset", "usb", "alsa", "headset", "analog-input-mono", false},
      {"alsa_input.pci", "pci", "alsa", "internal", "analog-stereo", false},
  };
  for (const auto& c : cases) {
    PulseDeviceInfo info;
    info.server_name = c.server_name;
    info.bus = c.bus;
    info.api = c.api;
    info.form_factor = c.form_factor;
    info.profile = c.profile;
    EXPECT_EQ(platform::lnx::is_bluetooth_hands_free(info), c.hands_free) << c.server_name << " " << c.profile;
  }
}

// Sources as each server describes them, the default among them in turn: the automatic choice
// prefers another microphone to a hands-free headset, a Bluetooth one whatever its name, another
// one by its name.
class HeadsetsOnTheServer : public ::testing::TestWithParam<lnx_test::SoundServerKind> {
 protected:
  void SetUp() override {
    if (auto why = lnx_test::sound_server_kind_missing(GetParam())) GTEST_SKIP() << *why;
  }
  testing_support::TempDir folder_;
};

TEST_P(HeadsetsOnTheServer, TheAutomaticChoicePrefersAnotherMicrophoneToAHeadset) {
  struct Source {
    std::string name, description, properties;
  };
  // In the server's order, which is the order of the list the choice walks.
  const std::vector<Source> sources = {
      {"sony", "WH-1000XM4", "device.bus=bluetooth device.form_factor=headset bluetooth.protocol=handsfree_head_unit"},
      {"jabra", "Jabra Evolve2 65", "device.api=bluez5 api.bluez5.profile=headset-head-unit"},
      {"bluez_input.00_11_22_33_44_55.0", "Soundcore Life", "device.form_factor=headset"},
      {"usb_headset", "USB Headset Microphone", "device.bus=usb device.form_factor=headset"},
      {"builtin", "Built-in Audio Analog Stereo", "device.bus=pci device.form_factor=internal"},
      {"phone", "Pixel 7", "device.bus=bluetooth bluetooth.protocol=a2dp_source"},
  };
  std::vector<std::string> modules = {"module-null-sink sink_name=speakers " +
                                      lnx_test::described_argument("Speakers", "sink")};
  for (const auto& source : sources)
    modules.push_back("module-pipe-source source_name=" + source.name + " file=" +
                      (folder_.path() / (source.name + ".fifo")).string() +
                      " format=s16le rate=16000 channels=1 source_properties=\"device.description='" +
                      source.description + "' " + source.properties + "\"");
  lnx_test::PrivateSoundServer server(folder_.path(), modules, GetParam());
  ASSERT_TRUE(server.start()) << server.log();
  auto audio = std::make_shared<PulseAudioSystem>();

  const std::pair<const char*, const char*> defaults[] = {
      {"sony", "Built-in Audio Analog Stereo"},
      {"jabra", "Built-in Audio Analog Stereo"},
      {"bluez_input.00_11_22_33_44_55.0", "Built-in Audio Analog Stereo"},
      {"usb_headset", "Built-in Audio Analog Stereo"},
      {"builtin", "Built-in Audio Analog Stereo"},
      {"phone", "Pixel 7"},  // Bluetooth, but the sound of a phone, not a headset's telephone microphone
  };
  for (const auto& [source, chosen] : defaults) {
    SCOPED_TRACE(source);
    ASSERT_TRUE(server.pactl(std::string("set-default-source ") + source));
    ASSERT_TRUE(testing::wait_until([&] {
      auto device = audio->default_input_device();
      return device && device->name() != std::nullopt &&
             *device->name() == std::find_if(sources.begin(), sources.end(), [&](const Source& s) {
               return s.name == source;
             })->description;
    }));
    auto opened = open_capture_device(MicrophoneSource{}, audio);
    ASSERT_TRUE(std::holds_alternative<OpenedDevice>(opened)) << std::get<std::string>(opened);
    EXPECT_EQ(std::get<OpenedDevice>(opened).device->name(), chosen);
  }
  // Named in the settings, a headset is what records.
  auto named = open_capture_device(MicrophoneSource{"WH-1000XM4"}, audio);
  ASSERT_TRUE(std::holds_alternative<OpenedDevice>(named)) << std::get<std::string>(named);
  EXPECT_EQ(std::get<OpenedDevice>(named).device->name(), "WH-1000XM4");
}

INSTANTIATE_TEST_SUITE_P(Servers, HeadsetsOnTheServer,
                         ::testing::Values(lnx_test::SoundServerKind::pulseaudio, lnx_test::SoundServerKind::pipewire),
                         [](const auto& info) { return lnx_test::kind_name(info.param); });

}  // namespace
}  // namespace quintava
