#pragma once
// Deterministic synthetic voices for tests and benchmarks: a glottal pulse train at a given pitch
// through two formant resonators, mono 16 kHz, scaled to a given RMS. Two voices whose pitch and
// formants differ give voice features far apart; pieces of one voice give nearly equal ones.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace quintava::testing {

struct Voice {
  double pitch = 120;      // Hz
  double formant1 = 500;   // Hz
  double formant2 = 1500;  // Hz
  double bandwidth1 = 80;
  double bandwidth2 = 120;
};

inline constexpr Voice kLowVoice{110, 500, 1500, 80, 120};
inline constexpr Voice kHighVoice{230, 850, 2400, 90, 140};

// `count` samples of the voice at the given RMS level; `phase` (0..1) shifts the pulse train.
inline std::vector<float> voice_samples(const Voice& voice, std::size_t count, float level, double phase = 0) {
  constexpr double rate = 16000;
  auto resonator = [&](double frequency, double bandwidth) {
    const double r = std::exp(-std::numbers::pi * bandwidth / rate);
    return std::pair{2 * r * std::cos(2 * std::numbers::pi * frequency / rate), -r * r};
  };
  const auto [a1, b1] = resonator(voice.formant1, voice.bandwidth1);
  const auto [a2, b2] = resonator(voice.formant2, voice.bandwidth2);
  std::vector<double> out(count);
  double y1 = 0, y1p = 0, y2 = 0, y2p = 0, position = phase;
  for (std::size_t n = 0; n < count; ++n) {
    position += voice.pitch / rate;
    double x = 0;
    if (position >= 1) {
      position -= 1;
      x = 1;
    }
    const double s1 = x + a1 * y1 + b1 * y1p;
    y1p = y1;
    y1 = s1;
    const double s2 = s1 + a2 * y2 + b2 * y2p;
    y2p = y2;
    y2 = s2;
    out[n] = s2;
  }
  double sum = 0;
  for (double v : out) sum += v * v;
  const double scale = count > 0 && sum > 0 ? level / std::sqrt(sum / static_cast<double>(count)) : 0;
  std::vector<float> samples(count);
  for (std::size_t n = 0; n < count; ++n) samples[n] = static_cast<float>(out[n] * scale);
  return samples;
}

}  // namespace quintava::testing
