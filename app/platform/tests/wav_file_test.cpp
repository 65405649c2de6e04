/*
 * Builds WAV files byte by byte in memory, with headers that can be made to lie, and checks what
 * the parser returns for them: samples, or an exact error text. The last test writes such files to
 * a temporary directory and feeds them by path to a virtual device, which adds the checks on file
 * type, file size and queue space. No stream is built there, so nothing drains the queue between
 * feeds.
 */
#include "platform/virtual/wav_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/virtual/audio_devices.h"

namespace quintava::platform::virt {
namespace {

// WAV numbers are little-endian, so the low byte goes first whatever the host's order: 0x1234 is
// stored as 34 12.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low half first, again for little-endian order: 48000 is 0x0000BB80 and is stored as 80 BB 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Copies exactly four characters without a terminator, so `text` must have at least four; "fmt "
// needs its trailing space.
void tag(std::vector<std::uint8_t>& out, const char* text) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
}

// A WAV file of `data` bytes whose header may claim another data size.
std::vector<std::uint8_t> wav(std::uint32_t rate, std::uint16_t channels, std::uint16_t format, std::uint16_t bits,
                              const std::vector<std::uint8_t>& data, std::optional<std::uint32_t> claimed = {}) {
  std::vector<std::uint8_t> out;
  tag(out, "RIFF");
  // The RIFF size counts what follows this field: 4 bytes for "WAVE", 8 + 16 for the format chunk
  // and 8 for the data chunk's header make 36, plus the samples. It stays true even when `claimed`
  // is given.
  put32(out, static_cast<std::uint32_t>(36 + data.size()));
  tag(out, "WAVE");
  tag(out, "fmt ");
  put32(out, 16);
  put16(out, format);
  put16(out, channels);
  put32(out, rate);
  // Bytes per second, then bytes per frame: 48,000 Hz stereo at 16 bits gives 192,000 and 4.
  put32(out, rate * channels * bits / 8);
  put16(out, static_cast<std::uint16_t>(channels * bits / 8));
  put16(out, bits);
  tag(out, "data");
  put32(out, claimed.value_or(static_cast<std::uint32_t>(data.size())));
  for (auto byte : data) out.push_back(byte);
  return out;
}

// The cast keeps the two's complement bits, so -32768 is written as 0x8000.
std::vector<std::uint8_t> pcm16(std::initializer_list<std::int16_t> values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) put16(out, static_cast<std::uint16_t>(v));
  return out;
}

// Turns the parser's either-or result into one string, so that a table of cases can list accepted
// and refused files side by side.
std::string error_of(const std::vector<std::uint8_t>& bytes) {
  auto read = parse_wav(bytes);
  auto* error = std::get_if<std::string>(&read);
  return error ? *error : "";
}

TEST(WavFileTest, ReadsPcmAndFloatSamples) {
  // Samples are divided by 32768: 16384 becomes 0.5 and -32768 exactly -1.0, while 32767 stays
  // just below 1.0. These quotients are exact in a float, so they can be compared for equality.
  auto stereo = parse_wav(wav(48'000, 2, 1, 16, pcm16({16384, -32768, 0, 32767})));
  // An assertion that ends the test, because std::get below would throw if the result held the
  // error text.
  ASSERT_TRUE(std::holds_alternative<WavAudio>(stereo)) << std::get<std::string>(stereo);
  const auto& audio = std::get<WavAudio>(stereo);
  EXPECT_EQ(audio.channels, 2);
  EXPECT_EQ(audio.sample_rate, 48'000u);
  EXPECT_EQ(audio.samples, (std::vector<float>{0.5f, -1.0f, 0.0f, 32767 / 32768.0f}));

  // Two 32-bit samples take 8 bytes. Format 3 is IEEE float, whose values must come back unscaled.
  std::vector<std::uint8_t> floats(8);
  const float values[] = {0.25f, -0.75f};
  std::memcpy(floats.data(), values, sizeof values);
  auto mono = parse_wav(wav(16'000, 1, 3, 32, floats));
  ASSERT_TRUE(std::holds_alternative<WavAudio>(mono));
  EXPECT_EQ(std::get<WavAudio>(mono).samples, (std::vector<float>{0.25f, -0.75f}));
}

TEST(WavFileTest, AbsurdRatesAndSizesThatDoNotMatchTheHeaderAreRefused) {
  const auto data = pcm16({1, 2, 3, 4});
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: read
  };
  // The rates sit on both sides of each limit: 999 and 1000, 384,000 and 384,001. The four samples
  // make 8 bytes, the number the size errors must report beside the claimed one.
  const Case cases[] = {
      {wav(1, 1, 1, 16, data), "unsupported WAV sample rate: 1 Hz (1000 to 384000 Hz are read)"},
      {wav(999, 1, 1, 16, data), "unsupported WAV sample rate: 999 Hz (1000 to 384000 Hz are read)"},
      {wav(384'001, 1, 1, 16, data), "unsupported WAV sample rate: 384001 Hz (1000 to 384000 Hz are read)"},
      {wav(1'000, 1, 1, 16, data), ""},
      {wav(384'000, 1, 1, 16, data), ""},
      {wav(16'000, 1, 1, 16, data, 4'000), "WAV data shorter than its header says: 8 of 4000 bytes"},
      {wav(16'000, 1, 1, 16, data, 0xFFFFFFFF), "WAV data shorter than its header says: 8 of 4294967295 bytes"},
      {wav(16'000, 0, 1, 16, data), "WAV format without channels"},
      {wav(16'000, 1, 1, 24, data), "unsupported WAV sample format"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.error;
}

// What the control surface's WAV feed may be pointed at: only a regular file of bounded size is
// read, a pipe is refused without waiting for a writer, and sound whose conversion would outgrow
// the device's queue is refused before it is converted.
TEST(WavFileTest, FeedsReadOnlyBoundedRegularFilesAndBoundedSound) {
  // The process id keeps test runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("wav-feed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  };
  const std::string pipe = (dir / "pipe.wav").string();
  // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a feed that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string large = write("large.wav", {});
  std::filesystem::resize_file(large, max_wav_file_bytes + 1);  // sparse: nothing is written
  // Three seconds at 1 kHz: 6 kB that would become 144,000 samples at 48 kHz, over a queue of
  // 96,000 (two seconds). The fine file's 40,000 samples fit twice.
  const std::string slow = write("slow.wav", wav(1'000, 1, 1, 16, std::vector<std::uint8_t>(6'000)));
  // 80,000 bytes are 40,000 mono 16-bit samples, already at the device's rate and channel count,
  // so conversion leaves their number as it is.
  const std::string fine = write("fine.wav", wav(48'000, 1, 1, 16, std::vector<std::uint8_t>(80'000)));

  VirtualDeviceSetup setup;
  setup.input_config = {1, 48'000, SampleType::F32};
  setup.max_queued = 96'000;
  VirtualAudioDevice device(setup);
  struct Case {
    std::string path;
    std::string error;  // empty: queued
  };
  // The order of the last three rows matters, as they share one queue: it grows to 40,000 and then
  // 80,000 samples, and the 16,000 places left cannot take the third feed.
  const Case cases[] = {
      {pipe, "not a regular file: " + pipe},
      {"/dev/zero", "not a regular file: /dev/zero"},
      {dir.string(), "not a regular file: " + dir.string()},
      {large, "the WAV file is larger than 64 MiB: " + large},
      {slow, "too much sound: at most 2 seconds may wait to be played; feed the rest once this has played"},
      {fine, ""},
      {fine, ""},
      {fine, "too much sound: at most 2 seconds may wait to be played; feed the rest once this has played"},
  };
  for (const auto& c : cases) EXPECT_EQ(device.feed_wav(c.path).value_or(""), c.error) << c.path;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quintava::platform::virt
