#pragma once
// Reading WAV files (16-bit PCM or 32-bit float, plain or extensible) into float samples, so the
// virtual devices can play recordings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quintava::platform::virt {

struct WavAudio {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  std::vector<float> samples;  // interleaved, nominally -1..1
};

// The largest WAV file read: it holds as much sound as a virtual device may have queued, in 32-bit
// floats, or 35 minutes of 16 kHz mono 16-bit sound.
inline constexpr std::size_t max_wav_file_bytes = 64 * 1024 * 1024;

// The file's audio, or an error text. Only a regular file of at most max_wav_file_bytes is read;
// anything else (a pipe, a device, a folder) is refused without waiting for it.
std::variant<WavAudio, std::string> read_wav_file(const std::string& path);
std::variant<WavAudio, std::string> parse_wav(const std::vector<std::uint8_t>& bytes);

// The audio converted to another channel count (mixed down, then copied to every channel when
// the counts differ) and sample rate (linear interpolation).
std::vector<float> convert_audio(const WavAudio& audio, std::uint16_t channels, std::uint32_t sample_rate);
// How many samples convert_audio makes of it, known before it makes them.
std::size_t converted_size(const WavAudio& audio, std::uint16_t channels, std::uint32_t sample_rate);

}  // namespace quintava::platform::virt
