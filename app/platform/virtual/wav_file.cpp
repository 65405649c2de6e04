/*
 * Reads WAV files into interleaved float samples and converts them to another channel count and
 * rate. read_wav_file checks and loads the file, then parse_wav walks its chunks and answers
 * either the audio or an error text. convert_audio works on that result, and converted_size tells
 * the length of its output without making it. A frame is one sample for each channel, so the
 * sample count must stay a multiple of the channel count.
 */
#include "platform/virtual/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace quintava::platform::virt {
namespace {

// Little-endian; the caller makes sure that four bytes are there. The top byte is widened before
// its shift, as 128 or more would reach the sign bit of an int.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

bool tag_is(const std::vector<std::uint8_t>& b, std::size_t at, const char* tag) {
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

// Rates outside these are no recording: converting a file that claims 1 Hz to 48 kHz would make
// 48,000 samples of every one it holds.
constexpr std::uint32_t kLowestRate = 1'000;
constexpr std::uint32_t kHighestRate = 384'000;

}  // namespace

std::variant<WavAudio, std::string> parse_wav(const std::vector<std::uint8_t>& b) {
  if (b.size() < 12 || !tag_is(b, 0, "RIFF") || !tag_is(b, 8, "WAVE")) return std::string("not a WAV file");
  std::uint16_t format = 0, bits = 0;
  WavAudio audio;
  bool have_format = false;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::uint32_t size = u32(b, at + 4);
    std::size_t body = at + 8;
    std::size_t end = body + size;
    // The fields read lie in the first 16 bytes of the body. A shorter format chunk is passed
    // over, and a data chunk after it is then refused for want of a format.
    if (tag_is(b, at, "fmt ") && size >= 16 && body + 16 <= b.size()) {
      format = u16(b, body);
      audio.channels = u16(b, body + 2);
      audio.sample_rate = u32(b, body + 4);
      bits = u16(b, body + 14);
      // 0xFFFE marks the extensible format, whose real format code is in the first two bytes of
      // the subformat at offset 24.
      if (format == 0xFFFE && size >= 26 && body + 26 <= b.size()) format = u16(b, body + 24);
      have_format = true;
    } else if (tag_is(b, at, "data")) {
      if (!have_format) return std::string("WAV data before its format");
      if (audio.channels == 0) return std::string("WAV format without channels");
      if (audio.sample_rate < kLowestRate || audio.sample_rate > kHighestRate)
        return "unsupported WAV sample rate: " + std::to_string(audio.sample_rate) + " Hz (" +
               std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) + " Hz are read)";
      if (end > b.size())
        return "WAV data shorter than its header says: " + std::to_string(b.size() - body) + " of " +
               std::to_string(size) + " bytes";
      if (format == 1 && bits == 16) {
        // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5, and keeps 32767 just below 1.0.
        // An odd last byte is left out.
        for (std::size_t i = body; i + 2 <= end; i += 2)
          audio.samples.push_back(static_cast<float>(static_cast<std::int16_t>(u16(b, i))) / 32768.0f);
      } else if (format == 3 && bits == 32) {
        for (std::size_t i = body; i + 4 <= end; i += 4) {
          std::uint32_t raw = u32(b, i);
          float x;
          std::memcpy(&x, &raw, 4);
          audio.samples.push_back(x);
        }
      } else {
        return std::string("unsupported WAV sample format");
      }
      // Drops an incomplete last frame: 7 samples in 2 channels become 6.
      audio.samples.resize(audio.samples.size() / audio.channels * audio.channels);
      return audio;
    }
    // Chunks start at even offsets, so an odd size has a padding byte after it: a chunk of 3 bytes
    // moves on by 8 + 3 + 1 = 12.
    at = body + size + (size & 1);
  }
  return std::string("WAV file without data");
}

std::variant<WavAudio, std::string> read_wav_file(const std::string& path) {
  // Opened without waiting (a pipe would wait for a writer), then judged by what was opened, so
  // nothing can be swapped in between a look at the path and the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return "cannot open " + path;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return "cannot open " + path;
  if (!S_ISREG(info.st_mode)) return "not a regular file: " + path;
  // Checked before the buffer is allocated, since its size comes from the file.
  if (static_cast<std::uint64_t>(info.st_size) > max_wav_file_bytes)
    return "the WAV file is larger than " + std::to_string(max_wav_file_bytes / (1024 * 1024)) + " MiB: " + path;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "cannot read " + path;
    if (n == 0) break;  // it shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes that were never filled, so parse_wav measures the data against what
  // was really read.
  bytes.resize(got);
  return parse_wav(bytes);
}

// Uses the same frame arithmetic as convert_audio, and the two must change together. 48,000 mono
// frames at 48 kHz taken to 16 kHz in stereo give a step of 3, so 16,000 frames and 32,000
// samples.
std::size_t converted_size(const WavAudio& audio, std::uint16_t channels, std::uint32_t sample_rate) {
  const std::size_t frames = audio.samples.size() / std::max<std::size_t>(audio.channels, 1);
  if (frames == 0 || channels == 0 || sample_rate == 0 || audio.sample_rate == 0) return 0;
  const double step = static_cast<double>(audio.sample_rate) / sample_rate;
  return static_cast<std::size_t>(static_cast<double>(frames) / step) * channels;
}

std::vector<float> convert_audio(const WavAudio& audio, std::uint16_t channels, std::uint32_t sample_rate) {
  const std::size_t in_channels = std::max<std::size_t>(audio.channels, 1);
  const std::size_t frames = audio.samples.size() / in_channels;
  // With equal channel counts each channel is copied; otherwise every output channel gets the
  // average of all input channels.
  auto frame_value = [&](std::size_t frame, std::size_t channel) {
    if (in_channels == channels) return audio.samples[frame * in_channels + channel];
    float sum = 0;
    for (std::size_t c = 0; c < in_channels; ++c) sum += audio.samples[frame * in_channels + c];
    return sum / static_cast<float>(in_channels);
  };
  if (frames == 0 || channels == 0 || sample_rate == 0) return {};
  const double step = static_cast<double>(audio.sample_rate) / sample_rate;
  const auto out_frames = static_cast<std::size_t>(static_cast<double>(frames) / step);
  std::vector<float> out;
  out.reserve(out_frames * channels);
  for (std::size_t k = 0; k < out_frames; ++k) {
    // Linear interpolation between two input frames. From 8 to 16 kHz the step is 0.5, so output
    // frame 3 lies at 1.5 and mixes frames 1 and 2 equally. With 4 input frames, output frame 7
    // lies at 3.5; its next frame is held at 3, which repeats the last value instead of reading
    // past the end.
    double position = static_cast<double>(k) * step;
    auto i = static_cast<std::size_t>(position);
    auto f = static_cast<float>(position - static_cast<double>(i));
    std::size_t next = std::min(i + 1, frames - 1);
    for (std::size_t c = 0; c < channels; ++c)
      out.push_back((1 - f) * frame_value(i, c) + f * frame_value(next, c));
  }
  return out;
}

}  // namespace quintava::platform::virt
