#pragma once
// Reading WAV files (16-bit PCM or 32-bit float, plain or extensible) into float samples, so the
// virtual devices can play recordings.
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

// The file's audio, or an error text.
std::variant<WavAudio, std::string> read_wav_file(const std::string& path);
std::variant<WavAudio, std::string> parse_wav(const std::vector<std::uint8_t>& bytes);

// The audio converted to another channel count (mixed down, then copied to every channel when
// the counts differ) and sample rate (linear interpolation).
std::vector<float> convert_audio(const WavAudio& audio, std::uint16_t channels, std::uint32_t sample_rate);

}  // namespace quintava::platform::virt
