/*
 * Drives sound capture at three depths. The first tests pass sample buffers straight to
 * process_capture_chunk and resample with no device, and check the samples, level and peak left in
 * a CaptureState. The next ones let open_capture_device and start_capture choose among virtual
 * devices, and check the choice or the error text. The last ones run whole captures in a fixed
 * order: add a device and make it the default, start, feed, wait until drained, stop. While a
 * stream runs, its CaptureState is shared with the device's thread, so these tests lock it before
 * they look inside.
 */
#include "speech/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <thread>

#include "platform/platform.h"
#include "platform/virtual/audio_devices.h"
#include "speech/sound.h"
#include "testing/wait.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using platform::SampleType;
using platform::StreamConfig;
using platform::virt::VirtualAudioDevice;
using platform::virt::VirtualAudioSystem;
using platform::virt::VirtualDeviceSetup;

// A name of nullopt stands for a device whose name can't be read. The speed of 0 drops the
// real-time pacing that some tests below turn on with speed 1, so long sounds pass quickly.
VirtualDeviceSetup mic(std::optional<std::string> name, StreamConfig config = {1, 48000, SampleType::F32}) {
  VirtualDeviceSetup setup;
  setup.name = std::move(name);
  setup.input_config = config;
  setup.speed = 0;
  return setup;
}

// An output-only device. It has two channels so that a loopback capture has something to down-mix.
VirtualDeviceSetup speakers(std::string name) {
  VirtualDeviceSetup setup;
  setup.name = std::move(name);
  setup.input = false;
  setup.output_config = {2, 48000, SampleType::F32};
  setup.speed = 0;
  return setup;
}

// Gives frames x channels interleaved values, with the same value in each channel of a frame. The
// mean over the channels is therefore the mono tone again, and one expected amplitude serves for
// any channel count.
std::vector<float> sine(std::size_t frames, unsigned channels, double rate, double hz, float amplitude) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i)
    for (unsigned c = 0; c < channels; ++c)
      out.push_back(amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
  return out;
}

// Waits (bounded) for a condition that another thread makes true.
bool eventually(const std::function<bool()>& condition) { return testing::wait_until(condition, 5s); }

// An empty string means the start succeeded. The result is taken by value, so a handle in it is
// destroyed on return and its capture ends with it.
std::string error_of(std::variant<CaptureHandle, std::string> result) {
  auto* error = std::get_if<std::string>(&result);
  return error ? *error : "";
}

// --- The data callback: down-mix, resampling, level and peak ---------------------------------

CaptureCallbackState callback_state(unsigned channels, std::uint32_t rate) {
  // Each call makes its own CaptureState and a resampler at the start of its input, so the first
  // frame fed is also the place of the first sample.
  return CaptureCallbackState{std::make_shared<CaptureState>(), channels, Resampler{rate}};
}

// The number of 16 kHz samples whose place lies within `frames` frames at `rate`.
std::size_t samples_within(std::size_t frames, std::uint32_t rate) {
  // Sample k lies at frame k x rate / 16000, and the last frame has index frames - 1. For 480
  // frames at 48 kHz, 479 x 16000 / 48000 rounds down to 159, and sample 0 makes it 160. Zero
  // frames need their own case because frames - 1 would wrap round.
  return frames == 0 ? 0 : (frames - 1) * 16000 / rate + 1;
}

TEST(CaptureChunk, ResamplesEveryRateAlikeHoweverTheBuffersAreCut) {
  // Buffers of the sizes the systems deliver, and of sizes that fit no period: single frames,
  // odd sizes, sizes that leave the read position in a buffer's last frame.
  const std::vector<std::vector<std::size_t>> cuts = {
      {480}, {441}, {1}, {7, 1, 512, 3}, {160, 881, 2, 1024}};
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 44100u, 48000u, 8001u}) {
    // A fifth of a second and 17 frames more, so that the input does not end on a round buffer: at
    // 44.1 kHz, 8837 frames are twenty buffers of 441 and a last one of 17.
    const std::size_t frames = rate / 5 + 17;
    const auto source = sine(frames, 1, rate, 300, 0.5f);
    auto whole = callback_state(1, rate);
    process_capture_chunk(whole, source);
    ASSERT_EQ(whole.state->samples.size(), samples_within(frames, rate)) << rate;
    for (const auto& sizes : cuts) {
      auto cut = callback_state(1, rate);
      // The sizes are used in turn, over and over, and the last buffer is cut to what is left, so
      // both runs get exactly the same frames.
      for (std::size_t at = 0, i = 0; at < frames; ++i) {
        const std::size_t size = std::min(sizes[i % sizes.size()], frames - at);
        process_capture_chunk(cut, std::span<const float>(source).subspan(at, size));
        at += size;
      }
      // Must stop the test on a difference, because the loop below indexes both vectors with the
      // same k.
      ASSERT_EQ(cut.state->samples.size(), whole.state->samples.size()) << rate << " cut in " << sizes[0];
      for (std::size_t k = 0; k < whole.state->samples.size(); ++k)
        ASSERT_NEAR(cut.state->samples[k], whole.state->samples[k], 1e-6f) << rate << " sample " << k;
    }
  }
  // At 48 kHz each sample is exactly every third frame's value.
  auto cb = callback_state(1, 48000);
  auto source = sine(480, 1, 48000, 300, 0.5f);
  process_capture_chunk(cb, source);
  ASSERT_EQ(cb.state->samples.size(), 160u);
  // Exact equality is right here: the place 3k is a whole frame, so nothing of the next frame is
  // mixed in.
  for (std::size_t k = 0; k < 160; ++k) ASSERT_EQ(cb.state->samples[k], source[3 * k]);
}

// A tone of whole periods at each rate, for 30 minutes in the buffer sizes the sound server hands
// over (20 ms, and a frame more or less now and then), gives every sample of the 30 minutes at
// 16 kHz, each the interpolation of the two frames around its place: nothing is lost or shifted
// at the buffers' ends. (At rates below 16 kHz the last sample's place lies past the last frame: it
// comes with the next buffer.)
TEST(CaptureResampler, ThirtyMinutesAtEachRateGiveExactlyTheirSamples) {
  constexpr std::size_t kSeconds = 30 * 60;
  constexpr double kTone = 1000;  // Hz: whole periods in every second at every rate
  for (std::uint32_t rate : {8000u, 11025u, 16000u, 44100u, 48000u}) {
    SCOPED_TRACE(rate);
    // One second of the tone; it repeats every second.
    std::vector<float> second(rate);
    // Since the tone ends each second on a whole period, reading this table modulo the rate
    // continues it without a jump. The 86.4 million frames of the 48 kHz run never have to be held
    // at once.
    for (std::size_t j = 0; j < rate; ++j)
      second[j] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * kTone * static_cast<double>(j) / rate));
    const std::size_t frames = kSeconds * rate;
    // Rounds down where 20 ms is no whole number of frames: 11025 / 50 gives 220.
    const std::size_t fragment = rate / 50;
    Resampler resampler{rate};
    std::vector<float> buffer, out;
    std::size_t made = 0, fed = 0;
    for (std::size_t cut = 0; fed < frames; ++cut) {
      // The comparisons count as 0 or 1. At 48 kHz a buffer has 960 frames, 961 when cut is 3, 959
      // when cut is 5, and 960 again when cut is 38, where both hold. The minimum ends the run
      // exactly at frames.
      const std::size_t size = std::min(fragment + (cut % 7 == 3) - (cut % 11 == 5), frames - fed);
      buffer.resize(size);
      for (std::size_t j = 0; j < size; ++j) buffer[j] = second[(fed + j) % rate];
      // Emptied for each buffer so that the loop below sees new samples only; made carries the
      // count across buffers.
      out.clear();
      resample(resampler, buffer, out);
      for (float sample : out) {
        // The place of sample `made`: made x rate / 16000 frames, exactly.
        const std::uint64_t place = static_cast<std::uint64_t>(made) * rate;
        // Whole-number arithmetic keeps the place exact over the full run, and 64 bits are needed:
        // 28.8 million samples x 48000 is about 1.4 x 10^12. Sample 1 at 44.1 kHz has place 44100,
        // which is frame 2 and a fraction of 12100 / 16000 = 0.75625.
        const std::size_t i = place / 16000;
        const float f = static_cast<float>(place % 16000) / 16000.0f;
        // The next frame's index wraps too: after the last frame of a second comes the first frame
        // of the following one.
        const float expected = (1 - f) * second[i % rate] + f * second[(i + 1) % rate];
        ASSERT_NEAR(sample, expected, 1e-6f) << "sample " << made;
        ++made;
      }
      fed += size;
    }
    EXPECT_EQ(made, samples_within(frames, rate));
    // States the count without samples_within, as a check on that formula as well: 28,800,000, or
    // one less at 8000 and 11025 Hz.
    EXPECT_EQ(made, kSeconds * 16000 - (rate < 16000 ? 1 : 0));
  }
}

TEST(CaptureChunk, DownMixesChannelsIncludingAShortLastGroup) {
  auto cb = callback_state(2, 16000);
  process_capture_chunk(cb, std::vector<float>{0.2f, 0.4f, -0.6f, 0.0f, 0.8f});
  // Frames: 0.3, -0.3, 0.4 (the lone last sample halved), each a sample at 16 kHz.
  ASSERT_EQ(cb.state->samples.size(), 3u);
  EXPECT_FLOAT_EQ(cb.state->samples[0], 0.3f);
  EXPECT_FLOAT_EQ(cb.state->samples[1], -0.3f);
  EXPECT_FLOAT_EQ(cb.state->samples[2], 0.4f);

  // Two frames at 8 kHz give (2 - 1) x 16000 / 8000 + 1 = 3 samples. A fourth would lie at frame
  // 1.5 and has to wait for the next buffer.
  auto three = callback_state(3, 8000);
  process_capture_chunk(three, std::vector<float>{0.3f, 0.3f, 0.3f, 0.6f, 0.0f, 0.0f});
  // Frames 0.3 and 0.2 at 8 kHz: 0.3, 0.25 between them, 0.2.
  ASSERT_EQ(three.state->samples.size(), 3u);
  EXPECT_FLOAT_EQ(three.state->samples[1], 0.25f);
  EXPECT_FLOAT_EQ(three.state->samples[2], 0.2f);
}

// At 48 kHz the samples lie at frames 0, 3, 6 and so on. The four one-frame buffers are frames 0
// to 3, so the second and third yield nothing, and the fourth yields 0.3.
TEST(CaptureChunk, ABufferThatCompletesNoSampleLeavesTheStateUntouched) {
  auto cb = callback_state(1, 48000);
  process_capture_chunk(cb, std::vector<float>{0.9f});  // the sample at its place
  ASSERT_EQ(cb.state->samples.size(), 1u);
  process_capture_chunk(cb, std::vector<float>{0.9f});  // the next place is two frames on
  process_capture_chunk(cb, std::vector<float>{-0.95f});
  EXPECT_EQ(cb.state->samples.size(), 1u);
  // The skipped -0.95 is larger in magnitude than 0.9, so a peak taken from the raw frames would
  // show here.
  EXPECT_EQ(cb.state->peak, 0.9f);
  // The tracker likewise holds just the one sample made so far.
  EXPECT_EQ(cb.state->tracker.pending.size(), 1u);
  process_capture_chunk(cb, std::vector<float>{0.3f});
  EXPECT_EQ(cb.state->samples, (std::vector<float>{0.9f, 0.3f}));
}

TEST(CaptureChunk, LevelAndPeak) {
  struct Case {
    const char* name;
    float amplitude;
    float level;
  };
  // RMS of a sine is amplitude / sqrt 2: 0.5 gives -9 dB (full loudness, no voicing yet: 0.35).
  const std::vector<Case> cases = {{"silence", 0.0f, 0.0f}, {"-63 dB", 0.001f, 0.0f}, {"-9 dB", 0.5f, 0.35f}};
  // By the formula used below, amplitude 0.001 has an RMS near -63 dB and comes out negative, so
  // the level stops at 0. Amplitude 0.5 comes to (-9.03 + 55) / 45 = 1.02, is held at 1, and is
  // then scaled by 0.35.
  for (auto& c : cases) {
    auto cb = callback_state(1, 48000);
    process_capture_chunk(cb, sine(480, 1, 48000, 300, c.amplitude));
    EXPECT_FLOAT_EQ(cb.state->level, c.level) << c.name;
    // The samples at 16 kHz need not hit the crest of the tone, so the peak may miss the amplitude
    // by one percent.
    EXPECT_NEAR(cb.state->peak, c.amplitude, c.amplitude * 0.01f + 1e-9f) << c.name;
  }
  // -32.5 dB sits half way: (20 log10 rms + 55) / 45 = 0.5.
  auto cb = callback_state(1, 16000);
  // The RMS of a constant signal is the constant itself, so the level can be set exactly: half
  // loudness x 0.35 = 0.175.
  std::vector<float> half(161, static_cast<float>(std::pow(10.0, -32.5 / 20)));
  process_capture_chunk(cb, half);
  EXPECT_NEAR(cb.state->level, 0.5f * 0.35f, 1e-4);

  // The peak only grows and ignores NaN.
  std::vector<float> spiky(481, 0.1f);
  // Indexes 3 and 6 are multiples of three, so at 48 kHz they become samples 1 and 2. A spike at
  // index 4 would fall between two places and never be seen. The negative value also shows that
  // the peak is a magnitude.
  spiky[3] = -0.7f;
  spiky[6] = std::numeric_limits<float>::quiet_NaN();
  auto p = callback_state(1, 48000);
  process_capture_chunk(p, spiky);
  process_capture_chunk(p, std::vector<float>(481, 0.2f));
  EXPECT_FLOAT_EQ(p.state->peak, 0.7f);
}

TEST(CaptureChunk, SamplesThatAreNoNumberAreRecordedAsSilence) {
  auto cb = callback_state(1, 16000);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // At 16 kHz each value is a sample of its own, so eight go in and eight must come out. Dropping
  // the bad ones would shift all later sound in time.
  process_capture_chunk(cb, std::vector<float>{0.25f, 0.25f, nan, -inf, inf, -0.5f, -0.5f, 0.0f});
  const auto& samples = cb.state->samples;
  ASSERT_EQ(samples.size(), 8u);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
  EXPECT_EQ(samples.front(), 0.25f);
  EXPECT_EQ(samples[6], -0.5f);
}

TEST(CaptureChunk, VoicedSoundRaisesTheLevelAboveTheUnvoicedCap) {
  auto cb = callback_state(1, 48000);
  process_capture_chunk(cb, std::vector<float>(480 * 20, 0.0f));
  auto voiced = sine(480 * 20, 1, 48000, 200, 0.3f);
  // Fed in buffers of 10 ms, after 200 ms of silence. Amplitude 0.3 is about -13.5 dB, or a
  // loudness of 0.92, so the level can pass 0.9 only if the factor of 0.35 for unvoiced sound is
  // no longer applied.
  for (std::size_t b = 0; b < 20; ++b) process_capture_chunk(cb, std::span<const float>(voiced).subspan(b * 480, 480));
  EXPECT_GT(cb.state->tracker.speech_seconds, 0.0);
  EXPECT_GT(cb.state->level, 0.9f);
}

TEST(CaptureChunk, IntegerSampleTypesAreScaled) {
  auto cb = callback_state(1, 16000);
  // Signed values are divided by 32768, and unsigned ones are first moved down by 32768: 49152
  // becomes 16384, then 0.5. These results are exact in a float, so the test compares with ==.
  // Both calls append to the same state.
  capture_input_i16(cb, std::vector<std::int16_t>{-32768, 16384, 0});
  capture_input_u16(cb, std::vector<std::uint16_t>{0, 49152, 32768});
  EXPECT_EQ(cb.state->samples, (std::vector<float>{-1.0f, 0.5f, 0.0f, -1.0f, 0.5f, 0.0f}));
}

// --- Device choice and errors --------------------------------------------------------------------

struct Rig {
  // Held by shared pointer, so a copied Rig still refers to the same audio system. StartErrors
  // relies on this when it copies rigs into its table.
  std::shared_ptr<VirtualAudioSystem> audio = std::make_shared<VirtualAudioSystem>();
  std::shared_ptr<VirtualAudioDevice> add(VirtualDeviceSetup setup) { return audio->add_device(std::move(setup)); }
};

// Folds the three outcomes into one string so that a table can list them: an error behind a
// prefix, a readable name, or a device without one.
std::string chosen_name(const CaptureSource& source, const std::shared_ptr<VirtualAudioSystem>& audio) {
  auto result = open_capture_device(source, audio);
  if (auto* error = std::get_if<std::string>(&result)) return "error: " + *error;
  auto name = std::get<OpenedDevice>(result).device->name();
  return name ? *name : "(unreadable)";
}

TEST(CaptureDevices, ChoiceOfMicrophone) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> devices;  // input devices in list order
    int default_index;                                // -1: no default input
    std::string wanted;
    bool list_fails;
    std::string expected;
  };
  // The rows pin down an order: the device with exactly the wanted name, then the default input
  // unless its name marks it as hands-free, then another microphone, then the headset after all. A
  // stereo mix is not taken even when it is alone. If the list fails, only a default that needs no
  // alternative still works.
  const std::vector<Case> cases = {
      {"named device", {"Built-in", "USB Mic"}, 0, "USB Mic", false, "USB Mic"},
      {"name matches exactly only", {"Built-in", "USB Mic"}, 0, "usb mic", false, "Built-in"},
      {"missing name falls back", {"Built-in"}, 0, "Gone", false, "Built-in"},
      {"default headset avoided", {"Stereo Mix", "AirPods", "Array Mic"}, 1, "", false, "Array Mic"},
      {"headset words in any case", {"HEADSET Mic", "HANDS-FREE AG", "BlueTooth", "Desk"}, 0, "", false, "Desk"},
      {"headset kept when alone", {"Headset (Bluetooth)", "Stereo Mix (Realtek)"}, 0, "", false, "Headset (Bluetooth)"},
      {"no default, only a headset", {"My Headset"}, -1, "", false, "My Headset"},
      {"no default, a headset after a stereo mix", {"Stereo Mix", "AirPods"}, -1, "", false, "AirPods"},
      {"no default, only a stereo mix", {"Stereo Mix"}, -1, "", false, "error: No microphone found"},
      {"no default, another device", {"Headset", "Line In"}, -1, "", false, "Line In"},
      {"no devices at all", {}, -1, "", false, "error: No microphone found"},
      {"unreadable names skipped", {std::nullopt, "Desk"}, -1, "", false, "Desk"},
      {"unreadable default taken", {std::nullopt, "Desk"}, 0, "", false, "(unreadable)"},
      {"list fails with a name", {"Desk"}, 0, "Desk", true, "error: No microphone found"},
      {"list fails, plain default", {"Desk"}, 0, "", true, "Desk"},
      {"list fails, headset default", {"Headset"}, 0, "", true, "error: No microphone found"},
  };
  for (auto& c : cases) {
    Rig rig;
    std::vector<std::shared_ptr<VirtualAudioDevice>> added;
    for (auto& name : c.devices) added.push_back(rig.add(mic(name)));
    // Every case also has an output device, which the choice must pass over.
    rig.add(speakers("Speakers"));
    // The test for -1 must come before the cast, which would turn it into a huge index.
    if (c.default_index >= 0) rig.audio->set_default_input(added[static_cast<std::size_t>(c.default_index)]);
    if (c.list_fails) rig.audio->set_list_error("enumeration failed");
    EXPECT_EQ(chosen_name(MicrophoneSource{c.wanted}, rig.audio), c.expected) << c.name;
  }
}

TEST(CaptureDevices, StartErrors) {
  // The change is made before the setup is added, because add takes it by value and later edits
  // would not reach the device.
  auto with = [](auto change) {
    Rig rig;
    auto setup = mic("Desk");
    change(setup);
    rig.audio->set_default_input(rig.add(setup));
    return rig;
  };
  struct Case {
    const char* name;
    Rig rig;
    CaptureSource source;
    std::string expected;
  };
  Rig no_output;
  Rig bad_output;
  auto out = speakers("Speakers");
  out.output_config_error = "device lost";
  // This output exists and is the default, and only the query for its format fails. The rig
  // no_output has no device at all, which gives a different message.
  bad_output.audio->set_default_output(bad_output.add(out));
  std::vector<Case> cases;
  cases.push_back({"config", with([](auto& s) { s.input_config_error = "busy"; }), MicrophoneSource{},
                   "Microphone unavailable: busy"});
  cases.push_back({"format", with([](auto& s) { s.input_config.sample_type = SampleType::Other; }),
                   MicrophoneSource{}, "Unsupported microphone format"});
  cases.push_back({"build", with([](auto& s) { s.build_error = "exclusive mode"; }), MicrophoneSource{},
                   "Couldn't open the microphone: exclusive mode"});
  cases.push_back({"play", with([](auto& s) { s.play_error = "stalled"; }), MicrophoneSource{},
                   "Couldn't start the microphone: stalled"});
  cases.push_back({"no output", no_output, SystemAudioSource{}, "No speakers or headphones found"});
  cases.push_back({"output config", bad_output, SystemAudioSource{}, "Speakers unavailable: device lost"});
  cases.push_back({"no audio at all", Rig{}, MicrophoneSource{"x"}, "No microphone found"});
  // The four microphone rows fail at successive stages: reading the format, accepting it, building
  // the stream, starting it. Where the device reports a reason, it follows the fixed words of that
  // stage.
  for (auto& c : cases) EXPECT_EQ(error_of(start_capture(c.source, c.rig.audio)), c.expected) << c.name;
  // No audio system at all is reported like a system without microphones.
  EXPECT_EQ(error_of(start_capture(MicrophoneSource{}, nullptr)), "No microphone found");
}

TEST(CaptureDevices, FailedStartLeavesNoStream) {
  Rig rig;
  auto setup = mic("Desk");
  setup.play_error = "stalled";
  auto device = rig.add(setup);
  rig.audio->set_default_input(device);
  EXPECT_FALSE(error_of(start_capture(MicrophoneSource{}, rig.audio)).empty());
  // Polled, so that a stream let go shortly after start_capture returned passes too. The count of
  // built streams below shows that the start got as far as building one, so there was something to
  // release.
  EXPECT_TRUE(eventually([&] { return device->live_streams() == 0; }));
  EXPECT_EQ(device->built_streams(), 1u);
}

TEST(CaptureDevices, InputDeviceNames) {
  Rig rig;
  rig.add(mic("First"));
  rig.add(speakers("Speakers"));
  rig.add(mic(std::nullopt));
  rig.add(mic("Second"));
  // The output device and the unreadable name are left out, and the others keep their order. A
  // failing list or a null system gives an empty list, not an error.
  EXPECT_EQ(input_device_names(rig.audio), (std::vector<std::string>{"First", "Second"}));
  rig.audio->set_list_error("gone");
  EXPECT_TRUE(input_device_names(rig.audio).empty());
  EXPECT_TRUE(input_device_names(nullptr).empty());
}

TEST(CaptureDevices, HandsFreeNames) {
  for (const char* name : {"Headset Microphone", "Hands-Free AG Audio", "AirPods Pro", "BLUETOOTH mic"})
    EXPECT_TRUE(is_hands_free_device(name)) << name;
  // Only the listed spellings count: without the hyphen, or with a space inside, the name is an
  // ordinary microphone.
  for (const char* name : {"Microphone Array", "Handsfree", "Head set", ""}) EXPECT_FALSE(is_hands_free_device(name)) << name;
}

// --- Running captures ----------------------------------------------------------------------------

TEST(CaptureStream, SampleTypesAndRatesGiveSixteenKilohertz) {
  struct Case {
    StreamConfig config;
    std::size_t buffer_frames;
    std::size_t expected;
  };
  // Each device delivers buffers of 10 ms and is fed one second of sound. At 8 kHz the count is
  // 7999 x 2 + 1 = 15999.
  const std::vector<Case> cases = {
      {{2, 48000, SampleType::I16}, 480, 16000},
      {{1, 44100, SampleType::U16}, 441, 16000},
      {{2, 8000, SampleType::F32}, 80, 15999},  // the last sample's place lies past the last frame
  };
  for (auto& c : cases) {
    Rig rig;
    auto setup = mic("Desk", c.config);
    setup.buffer_frames = c.buffer_frames;
    auto device = rig.add(setup);
    rig.audio->set_default_input(device);
    auto started = start_capture(MicrophoneSource{}, rig.audio);
    // The move in the message runs only when the assertion fails, so on success the handle is
    // still there for the next line.
    ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started)) << error_of(std::move(started));
    auto& handle = std::get<CaptureHandle>(started);
    device->feed(sine(c.config.sample_rate, c.config.channels, c.config.sample_rate, 440, 0.5f));
    // All fed sound must have gone through before the stop, or the sample count would depend on
    // timing.
    ASSERT_TRUE(device->wait_until_drained(10s));
    float peak;
    {
      // The stream is still running, so the peak is read under the lock, and before stop_capture
      // takes the handle away.
      std::lock_guard guard(handle.state->lock);
      peak = handle.state->peak;
    }
    auto samples = stop_capture(std::move(handle));
    EXPECT_EQ(samples.size(), c.expected) << c.config.sample_rate;
    EXPECT_NEAR(peak, 0.5f, 0.01f);
    EXPECT_EQ(device->live_streams(), 0u);
    // The stream is opened in the device's own format; down-mixing and resampling are left to the
    // capture.
    auto config = device->last_stream_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->channels, c.config.channels);
    EXPECT_EQ(config->sample_rate, c.config.sample_rate);
  }
}

TEST(CaptureStream, SystemAudioRecordsTheOutputDeviceByLoopback) {
  Rig rig;
  // A microphone is present too, so it is the requested source that leads to the speakers and not
  // the lack of an input.
  rig.audio->set_default_input(rig.add(mic("Desk")));
  auto out = rig.add(speakers("Speakers"));
  rig.audio->set_default_output(out);
  auto started = start_capture(SystemAudioSource{}, rig.audio);
  ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started)) << error_of(std::move(started));
  // Left and right differ: the capture hears their mean.
  std::vector<float> stereo;
  for (int i = 0; i < 4800; ++i) {
    stereo.push_back(0.5f);
    stereo.push_back(-0.1f);
  }
  out->feed(stereo);
  ASSERT_TRUE(out->wait_until_drained(10s));
  auto samples = stop_capture(std::move(std::get<CaptureHandle>(started)));
  // 4800 stereo frames are 100 ms, or 1600 samples, each (0.5 - 0.1) / 2 = 0.2.
  ASSERT_EQ(samples.size(), 1600u);
  for (float x : samples) ASSERT_FLOAT_EQ(x, 0.2f);
}

TEST(CaptureStream, StreamErrorsGoToStandardErrorAndTheCaptureGoesOn) {
  Rig rig;
  auto device = rig.add(mic("Desk"));
  rig.audio->set_default_input(device);
  auto started = start_capture(MicrophoneSource{"Desk"}, rig.audio);
  ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started));
  auto& handle = std::get<CaptureHandle>(started);
  ::testing::internal::CaptureStderr();
  // The error comes before any sound, so the full 1600 samples below prove that the stream
  // outlived it.
  device->inject_error("device glitch");
  device->feed(std::vector<float>(4800, 0.25f));
  ASSERT_TRUE(device->wait_until_drained(10s));
  auto samples = stop_capture(std::move(handle));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "audio error: device glitch\n");
  EXPECT_EQ(samples.size(), 1600u);
}

TEST(CaptureStream, CallersTakeSamplesFromTheFrontWhileItRuns) {
  Rig rig;
  auto device = rig.add(mic("Desk"));
  rig.audio->set_default_input(device);
  auto started = start_capture(MicrophoneSource{}, rig.audio);
  ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started));
  auto& handle = std::get<CaptureHandle>(started);
  device->feed(std::vector<float>(4800, 0.1f));
  ASSERT_TRUE(device->wait_until_drained(10s));
  std::vector<float> front;
  {
    // Copying and erasing happen under one lock. If it were released in between, the device's
    // thread could append to the vector while its iterators are in use.
    std::lock_guard guard(handle.state->lock);
    front.assign(handle.state->samples.begin(), handle.state->samples.begin() + 1000);
    handle.state->samples.erase(handle.state->samples.begin(), handle.state->samples.begin() + 1000);
  }
  device->feed(std::vector<float>(4800, 0.1f));
  ASSERT_TRUE(device->wait_until_drained(10s));
  // Both feeds together make 9600 frames, or 3200 samples. Taking 1000 from the front must not
  // disturb the resampler's place in the sound.
  EXPECT_EQ(stop_capture(std::move(handle)).size(), 3200u - 1000u);
  EXPECT_EQ(front.size(), 1000u);
}

TEST(CaptureStream, DroppingTheHandleEndsTheCapture) {
  Rig rig;
  auto setup = mic("Desk");
  setup.speed = 1;
  setup.silence_when_idle = true;
  auto device = rig.add(setup);
  rig.audio->set_default_input(device);
  // A weak pointer watches the state without keeping it alive, so its expiry shows that the
  // stream's side has let go as well.
  std::weak_ptr<CaptureState> state;
  {
    auto started = start_capture(MicrophoneSource{}, rig.audio);
    ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started));
    state = std::get<CaptureHandle>(started).state;
    EXPECT_EQ(device->live_streams(), 1u);
  }
  EXPECT_TRUE(eventually([&] { return device->live_streams() == 0; }));
  EXPECT_TRUE(eventually([&] { return state.expired(); }));
}

TEST(CaptureStream, SoundFedAfterAnIdleSpellArrivesInRealTime) {
  // A real-time microphone that waited 300 ms for sound must not deliver 300 ms of sound at once.
  VirtualDeviceSetup setup = mic("Desk");
  setup.speed = 1;
  // Used directly, without an audio system or a capture, because only the pacing of the device
  // matters here. The callback therefore ignores its sound.
  VirtualAudioDevice paced(setup);
  auto built = paced.build_input_stream({1, 48000, SampleType::F32}, platform::InputF32Callback([](auto) {}),
                                        nullptr);
  ASSERT_TRUE(built);
  ASSERT_EQ((*built.value)->play(), std::nullopt);
  std::this_thread::sleep_for(300ms);
  auto fed = std::chrono::steady_clock::now();
  paced.feed(std::vector<float>(48000 * 3 / 10, 0.1f));
  ASSERT_TRUE(paced.wait_until_drained(10s));
  // 14400 frames last 300 ms. The bound of 200 ms leaves room for buffer edges, yet a device that
  // made up for its idle time would finish far sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - fed, 200ms);
}

TEST(CaptureStream, WavFileFedToAFortyEightKilohertzMicrophoneComesBackAtSixteen) {
  // The process id keeps test runs at the same time out of each other's folder.
  auto folder = std::filesystem::temp_directory_path() / ("capture-wav-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto original = sine(16000, 1, 16000, 250, 0.4f);
  auto bytes = encode_wav(original);
  auto path = (folder / "tone.wav").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before feed_wav opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  Rig rig;
  auto device = rig.add(mic("Desk", {2, 48000, SampleType::I16}));
  rig.audio->set_default_input(device);
  auto started = start_capture(MicrophoneSource{}, rig.audio);
  ASSERT_TRUE(std::holds_alternative<CaptureHandle>(started));
  EXPECT_EQ(device->feed_wav(path), std::nullopt);
  EXPECT_NE(device->feed_wav((folder / "missing.wav").string()), std::nullopt);
  ASSERT_TRUE(device->wait_until_drained(10s));
  auto samples = stop_capture(std::move(std::get<CaptureHandle>(started)));
  // Removed before the checks on the samples, so that a failure there leaves no folder behind.
  std::filesystem::remove_all(folder);
  ASSERT_EQ(samples.size(), 16000u);
  double worst = 0;
  // Writing the bound as i + 1 leaves out the last sample and would not wrap on an empty vector.
  // The allowed 0.002 is about 65 steps of a 16-bit sample.
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) worst = std::max(worst, std::abs(double(samples[i]) - original[i]));
  EXPECT_LT(worst, 0.002);
}

}  // namespace
}  // namespace quintava
