#pragma once
// Real speech for tests: espeak-ng speaks a sentence into a temporary WAV file and sox turns it
// into mono 16 kHz 32-bit float samples.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quintava::testing {

// The samples of `sentence` spoken by espeak-ng; empty when a tool failed. `folder` must exist.
inline std::vector<float> speech_samples(const std::filesystem::path& folder, const std::string& sentence) {
  const auto wav = folder / "speech.wav";
  const auto raw = folder / "speech.f32";
  const auto text = folder / "speech.txt";
  std::ofstream(text) << sentence;
  const std::string speak = "espeak-ng -w '" + wav.string() + "' -f '" + text.string() + "' 2>/dev/null";
  const std::string convert = "sox '" + wav.string() + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" +
                              raw.string() + "' 2>/dev/null";
  if (std::system(speak.c_str()) != 0 || std::system(convert.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples;
  float x;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x)) samples.push_back(x);
  return samples;
}

}  // namespace quintava::testing
