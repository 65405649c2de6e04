/*
 * Checks the encoding of float samples as WAV bytes and the short cue tones that mark a start or a
 * stop. The tones are tested at two levels: the callback filling plain buffers, and whole cues
 * played on virtual speakers whose samples are read back afterwards. A special clock ties the
 * player's sleep to what those speakers have really played, so the results don't depend on the
 * machine's load. The last test goes through the process-wide platform, so it puts its own audio
 * system there and later restores the old one.
 */
#include "speech/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/machine/steady_clock.h"
#include "platform/virtual/audio_devices.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace quintava {
namespace {

// Reads four bytes, lowest first, as WAV stores them. The top byte is widened to unsigned before
// the shift, since shifting it as an int could reach the sign bit. The caller must make sure that
// four bytes exist at this place.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The cast restores the sign: the bytes 0x01 0x80 make 32,769, which reads as -32,767.
std::int16_t i16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

TEST(SoundWav, EmptyRecordingIsTheExactHeader) {
  // The size after RIFF is 36, the 44 header bytes less the first eight. 0x3e80 is 16,000 samples
  // a second and 0x7d00 is 32,000 bytes a second, for one channel of 16 bits.
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
      0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(encode_wav({}), expected);
}

TEST(SoundWav, SizesFollowTheSampleCount) {
  // 70,000 samples make 140,000 data bytes, which no longer fit in 16 bits, so the upper bytes of
  // both size fields are tested too.
  std::vector<float> samples(70000, 0.25f);
  auto bytes = encode_wav(samples);
  ASSERT_EQ(bytes.size(), 44u + 140000u);
  EXPECT_EQ(u32_at(bytes, 4), 36u + 140000u);
  EXPECT_EQ(u32_at(bytes, 40), 140000u);
}

// Values are limited to -1..1, multiplied by 32,767 and cut towards zero: 0.5 gives 16,383.5 and
// so 16,383, and -0.99999 gives -32,766. The result -32,768 never occurs, and NaN becomes silence.
TEST(SoundWav, SamplesAreClampedScaledAndTruncated) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t out;
  };
  const std::vector<Case> cases = {{0.0f, 0},       {1.0f, 32767},    {-1.0f, -32767}, {1.5f, 32767},
                                   {-1.5f, -32767}, {0.5f, 16383},    {-0.5f, -16383}, {nan, 0},
                                   {inf, 32767},    {-inf, -32767},   {1e-5f, 0},      {-0.99999f, -32766}};
  std::vector<float> in;
  for (auto& c : cases) in.push_back(c.in);
  auto bytes = encode_wav(in);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(i16_at(bytes, 44 + 2 * i), cases[i].out) << cases[i].in;
}

using platform::virt::VirtualAudioSystem;
using platform::virt::VirtualDeviceSetup;

// Adds stereo speakers and makes them the default output, which is where cues are played. A speed
// of 1.0 is real time.
std::shared_ptr<platform::virt::VirtualAudioDevice> output_device(VirtualAudioSystem& audio, double speed) {
  VirtualDeviceSetup setup;
  setup.name = "Speakers";
  setup.input = false;
  setup.output_config = {2, 48000, platform::SampleType::F32};
  setup.speed = speed;
  auto device = audio.add_device(setup);
  audio.set_default_output(device);
  return device;
}

// Sign changes of one channel over a range of frames: a rough measure of the tone's pitch.
int crossings(const std::vector<float>& stereo, std::size_t from, std::size_t to) {
  int count = 0;
  // Reads only the left channel of interleaved frames, and zero counts as not positive. Counts are
  // comparable only between ranges of equal length.
  for (std::size_t f = from + 1; f < to; ++f) count += (stereo[2 * f] > 0) != (stereo[2 * (f - 1)] > 0);
  return count;
}

// A clock whose sleeps last until the speakers have played as long as the sleep (however busy the
// machine is), and that records their lengths.
class PlayedTimeClock : public platform::SteadyClock {
 public:
  explicit PlayedTimeClock(std::shared_ptr<platform::virt::VirtualAudioDevice> speakers)
      : speakers_(std::move(speakers)) {}
  void sleep_for(Duration duration) override {
    slept.push_back(duration);
    // A sleep of 200 ms becomes 9,600 frames. The device counts single samples, two to a frame,
    // hence the division in the loop.
    const auto frames = static_cast<std::size_t>(48000 * std::chrono::duration<double>(duration).count());
    // The limit of 30,000 rounds ends the wait after 30 seconds or somewhat more, so speakers that
    // never play make the test fail instead of hang.
    for (int i = 0; i < 30000 && speakers_->played_count() / 2 < frames; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<Duration> slept;

 private:
  std::shared_ptr<platform::virt::VirtualAudioDevice> speakers_;
};

TEST(SoundCue, StartCueOnStereoFortyEightKilohertz) {
  auto audio = std::make_shared<VirtualAudioSystem>();
  auto device = output_device(*audio, 1.0);
  auto clock = std::make_shared<PlayedTimeClock>(device);
  play_cue_thread("start", audio, clock);
  EXPECT_EQ(clock->slept, (std::vector<platform::Clock::Duration>{std::chrono::milliseconds(200)}));
  // The stream must be gone when the call returns, so nothing keeps the device open between cues.
  EXPECT_EQ(device->live_streams(), 0u);
  auto played = device->played();
  ASSERT_EQ(played.size() % 2, 0u);
  const std::size_t frames = played.size() / 2;
  EXPECT_GE(frames, 9600u);  // the tone, then silence until the stream is dropped
  EXPECT_EQ(played[0], 0.0f);
  float loudest = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    ASSERT_EQ(played[2 * f], played[2 * f + 1]) << f;
    // The tone lasts 120 ms, which is 5,760 frames at 48,000 a second; from there on there must be
    // exact silence.
    if (f >= 5760) {
      ASSERT_EQ(played[2 * f], 0.0f) << f;
    }
    loudest = std::max(loudest, std::abs(played[2 * f]));
  }
  EXPECT_GT(loudest, 0.1f);
  EXPECT_LE(loudest, 0.12f);
  // The last frame of the tone still sounds, so together with the silence after it the length is
  // fixed to the frame.
  EXPECT_NE(played[2 * 5759], 0.0f);
  // Compares 1,300 frames near the start with 1,300 near the end; more sign changes in the later
  // ones mean a higher pitch.
  EXPECT_LT(crossings(played, 200, 1500), crossings(played, 4200, 5500));  // rising
}

// Speakers that play cue after cue keep the count of all they played and only the latest sound, so
// a day of dictations leaves them no larger than after one.
TEST(SoundCue, SpeakersKeepTheCountAndOnlyTheLatestSound) {
  auto audio = std::make_shared<VirtualAudioSystem>();
  VirtualDeviceSetup setup;
  setup.name = "Speakers";
  setup.input = false;
  setup.output_config = {2, 48000, platform::SampleType::F32};
  setup.speed = 20;
  // A quarter of a second at 48,000 frames is 12,000 frames, or 24,000 samples in stereo, which is
  // all that may be kept of the four cues.
  setup.played_window_seconds = 0.25;
  auto device = audio->add_device(setup);
  audio->set_default_output(device);
  // Sleeps follow real time here while the speakers run at 20 times that speed, which leaves a
  // wide margin for each cue to play its 9,600 frames.
  auto clock = std::make_shared<platform::SteadyClock>();
  for (const char* cue : {"start", "stop", "start", "stop"}) play_cue_thread(cue, audio, clock);
  EXPECT_GE(device->played_count(), 4u * 2 * 9600);  // each cue's 200 ms of stereo at least
  EXPECT_EQ(device->played().size(), 2u * 12000);     // 250 ms of stereo
}

// Only "start" rises; any other name, even an unknown one, gets the falling tone.
TEST(SoundCue, OtherNamesFall) {
  for (const char* name : {"stop", "anything"}) {
    auto tone = make_cue_tone(name, 1, 48000);
    std::vector<float> mono(5760);
    cue_tone_callback(tone, mono);
    std::vector<float> stereo;
    // Doubles each sample because crossings() expects interleaved stereo.
    for (float x : mono) stereo.insert(stereo.end(), {x, x});
    EXPECT_GT(crossings(stereo, 200, 1500), crossings(stereo, 4200, 5500)) << name;
  }
  // The length is 120 ms at the device's own rate: 44,100 * 0.12 = 5,292 frames, whatever the
  // number of channels.
  EXPECT_EQ(make_cue_tone("start", 2, 44100).length, 5292u);
}

TEST(SoundCue, ShortLastGroupAndToneEnd) {
  auto tone = make_cue_tone("start", 2, 48000);
  tone.index = 100;
  // Five samples are two stereo frames and one lone sample, which still counts as a frame, so the
  // index goes from 100 to 103. The filler -1 lies outside the tone's range, so a sample left
  // unwritten would be noticed.
  std::vector<float> buffer(5, -1.0f);
  cue_tone_callback(tone, buffer);
  EXPECT_EQ(tone.index, 103u);
  EXPECT_EQ(buffer[0], buffer[1]);
  EXPECT_NE(buffer[4], -1.0f);
  // Past its end the tone must overwrite the buffer with zeros, not leave the old samples to be
  // played again.
  tone.index = tone.length;
  cue_tone_callback(tone, buffer);
  for (float x : buffer) EXPECT_EQ(x, 0.0f);
}

TEST(SoundCue, SoundsOffPlaysNothingAndMissingDevicesStaySilent) {
  auto audio = std::make_shared<VirtualAudioSystem>();
  auto device = output_device(*audio, 1.0);
  auto saved = platform::current().audio;
  platform::current().audio = audio;
  play_cue("start", false);
  play_cue("start", true);
  // play_cue may return before its stream exists, so this polls for up to about five seconds. The
  // platform's audio is restored only after that, as the cue needs the virtual one.
  for (int i = 0; i < 500 && device->built_streams() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  platform::current().audio = saved;
  // Exactly one stream for two calls shows that the call with sounds off built none.
  EXPECT_EQ(device->built_streams(), 1u);

  // No output device, an unreadable configuration, a stream that cannot be built: silence.
  auto clock = std::make_shared<platform::SteadyClock>();
  play_cue_thread("start", std::make_shared<VirtualAudioSystem>(), clock);
  play_cue_thread("start", nullptr, clock);
  // The unary plus turns each lambda into a plain function pointer, giving both the one type that
  // the list needs.
  for (auto change : {+[](VirtualDeviceSetup& s) { s.output_config_error = "gone"; },
                      +[](VirtualDeviceSetup& s) { s.build_error = "busy"; }}) {
    auto broken = std::make_shared<VirtualAudioSystem>();
    VirtualDeviceSetup setup;
    setup.input = false;
    change(setup);
    auto d = broken->add_device(setup);
    broken->set_default_output(d);
    play_cue_thread("stop", broken, clock);
    EXPECT_TRUE(d->played().empty());
  }
}

}  // namespace
}  // namespace quintava
