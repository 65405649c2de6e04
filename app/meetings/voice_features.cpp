/*
 * Reduces a span of samples to 12 averaged cepstral coefficients. Each overlapping frame goes
 * through the window, the transform, the power spectrum, the log mel energies and a cosine sum,
 * which gives one row. Its mean square is stored at the same index, so the loudness selection made
 * on the energies picks the rows to average. The tables for these steps are function-local
 * statics, built on first use and only read afterwards.
 */
#include "meetings/voice_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "meetings/samples.h"

namespace quintava {

namespace {

// Frames of 400 samples start 160 apart, so neighbours share 240 samples.
constexpr std::size_t kFrameLength = 400;
constexpr std::size_t kHop = 160;
constexpr std::size_t kFewestSamples = 6800;
constexpr std::size_t kFewestLoudFrames = 25;
constexpr float kEnergyFloor = 1e-10f;
constexpr float kSoundFloor = 1e-7f;

using Spectrum = std::array<std::complex<double>, kFftSize>;
using Coefficients = std::array<float, kFeatureCount>;

// cos and sin of m·(−2π/L) for every butterfly of every stage, L = 2..512, stored at L/2 + m: the
// same values the butterflies would compute one by one.
struct Twiddles {
  std::array<double, kFftSize> cos{};
  std::array<double, kFftSize> sin{};
  Twiddles() {
    for (std::size_t length = 2; length <= kFftSize; length *= 2) {
      const double step = -2.0 * std::numbers::pi / static_cast<double>(length);
      // Stage L fills the slots L/2 to L − 1, so the stages never overlap: L = 8 uses 4 to 7 and L
      // = 512 uses 256 to 511. Slot 0 stays unused.
      for (std::size_t m = 0; m < length / 2; ++m) {
        const double theta = static_cast<double>(m) * step;
        cos[length / 2 + m] = std::cos(theta);
        sin[length / 2 + m] = std::sin(theta);
      }
    }
  }
};

const Twiddles& twiddles() {
  static const Twiddles table;
  return table;
}

// The periodic Hamming window of period 400.
const std::array<double, kFrameLength>& hamming_window() {
  // The weight runs from 0.08 at k = 0 to 1 at k = 200. Dividing by 400 rather than 399 is what
  // makes the window periodic.
  static const auto window = [] {
    std::array<double, kFrameLength> w{};
    for (std::size_t k = 0; k < kFrameLength; ++k)
      w[k] = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / 400.0);
    return w;
  }();
  return window;
}

// cos(((m + 0.5) · qπ) / 26) in single precision, for q = 1..12 (row q − 1) and m = 0..25.
const std::array<std::array<float, kMelFilters>, kFeatureCount>& cepstral_weights() {
  static const auto table = [] {
    std::array<std::array<float, kMelFilters>, kFeatureCount> t{};
    const auto pi = static_cast<float>(std::numbers::pi);
    // Row q = 0, a plain sum of the log energies, is left out. The weights of each other row
    // cancel to about zero, so a change of gain, which adds one constant to every log energy,
    // hardly moves the coefficients while no energy is at the floor.
    for (std::size_t q = 1; q <= kFeatureCount; ++q) {
      const float q_pi = static_cast<float>(q) * pi;
      for (std::size_t m = 0; m < kMelFilters; ++m)
        t[q - 1][m] = std::cos(((static_cast<float>(m) + 0.5f) * q_pi) / 26.0f);
    }
    return t;
  }();
  return table;
}

// The bins where filter m has a weight: [left edge, right edge).
struct Support {
  std::size_t first = 0, end = 0;
};

const std::array<Support, kMelFilters>& filter_support() {
  static const auto support = [] {
    std::array<Support, kMelFilters> s{};
    const auto edges = mel_bin_edges();
    // Here m counts from 0, so filter m spans edges m to m + 2. This must match the edges
    // build_mel_filters uses, or log_mel_energies would skip bins that have a weight.
    for (std::size_t m = 0; m < kMelFilters; ++m) s[m] = {edges[m], edges[m + 2]};
    return s;
  }();
  return support;
}

// The frame must not be empty, since its size is the divisor.
float mean_square(std::span<const float> frame) {
  float sum = 0;
  for (float s : frame) sum += s * s;
  return sum / static_cast<float>(frame.size());
}

Coefficients cepstral_coefficients(const std::array<float, kMelFilters>& log_energies) {
  const auto& weights = cepstral_weights();
  Coefficients c{};
  for (std::size_t q = 0; q < kFeatureCount; ++q) {
    float sum = 0;
    for (std::size_t m = 0; m < kMelFilters; ++m) sum += log_energies[m] * weights[q][m];
    c[q] = sum;
  }
  return c;
}

// The frames whose mean square is above the sound floor and at or above the 40 % point of all.
std::vector<std::size_t> loud_frame_refs(const std::vector<float>& energies) {
  // The values are sorted in a copy because the positions in energies are the frame numbers
  // returned.
  std::vector<float> sorted = energies;
  sort_values(sorted);
  // For 50 frames the index is 20, so 30 frames reach the threshold, or more when values tie with
  // it. An empty list has no such element; the caller's length check rules that out.
  const float threshold = sorted[static_cast<std::size_t>(0.4 * static_cast<double>(sorted.size()))];
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < energies.size(); ++i)
    if (energies[i] > kSoundFloor && energies[i] >= threshold) selected.push_back(i);
  return selected;
}

VoiceFeatures mean_coefficients(const std::vector<Coefficients>& rows, const std::vector<std::size_t>& selected) {
  VoiceFeatures means(kFeatureCount, 0.0f);
  for (std::size_t i : selected)
    for (std::size_t q = 0; q < kFeatureCount; ++q) means[q] += rows[i][q];
  // The selection must not be empty; speaker_features checks its size first.
  for (float& m : means) m /= static_cast<float>(selected.size());
  return means;
}

}  // namespace

std::array<std::size_t, kMelFilters + 2> mel_bin_edges() {
  constexpr double mel_lo = 121.9560801448002;   // mel(80 Hz)
  constexpr double mel_hi = 2786.9782358789153;  // mel(7600 Hz)
  std::array<std::size_t, kMelFilters + 2> edges{};
  for (std::size_t p = 0; p < edges.size(); ++p) {
    // 28 points have 27 steps between them, so the last point lands on mel_hi.
    const double mel = (static_cast<double>(p) * (mel_hi - mel_lo)) / 27.0 + mel_lo;
    const double hz = (std::pow(10.0, mel / 2595.0) - 1.0) * 700.0;
    // The fraction is cut off: 80 Hz is 2.56 bins and gives edge 2, and 7600 Hz is 243.2 bins and
    // gives edge 243.
    edges[p] = static_cast<std::size_t>(256.0 * (hz / 8000.0));
  }
  return edges;
}

MelFilter mel_filter_weights(std::size_t left, std::size_t centre, std::size_t right) {
  MelFilter w{};
  // Edges 2, 4, 7 give the weights 0 and 0.5 on bins 2 and 3, then 1, 2/3 and 1/3 on bins 4 to 6.
  // If two edges coincide, the loop for that side does not run, so nothing is divided by zero.
  for (std::size_t k = left; k < centre && k < kSpectrumBins; ++k)
    w[k] = static_cast<float>(k - left) / static_cast<float>(centre - left);
  for (std::size_t k = centre; k < right && k < kSpectrumBins; ++k)
    w[k] = static_cast<float>(right - k) / static_cast<float>(right - centre);
  return w;
}

MelBank build_mel_filters(const std::array<std::size_t, kMelFilters + 2>& edges) {
  MelBank bank{};
  // Neighbouring filters overlap: the centre of one is the left edge of the next.
  for (std::size_t m = 1; m <= kMelFilters; ++m) bank[m - 1] = mel_filter_weights(edges[m - 1], edges[m], edges[m + 1]);
  return bank;
}

const MelBank& mel_filter_bank() {
  // A function-local static is built exactly once; concurrent first callers wait for it.
  static const MelBank bank = build_mel_filters(mel_bin_edges());
  return bank;
}

void fft_512(Spectrum& x) {
  // Bit-reversal permutation, the reversed index found by reverse increment.
  for (std::size_t i = 1, j = 0; i < kFftSize; ++i) {
    std::size_t bit = kFftSize >> 1;
    // This adds one to j from its top bit downwards, so i = 1, 2, 3 give j = 256, 128, 384. A zero
    // bit is always found, since j is all ones only after the last i.
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    // Each pair is met twice, once from either side; swapping both times would undo the exchange.
    if (i < j) std::swap(x[i], x[j]);
  }
  const Twiddles& tw = twiddles();
  // Each stage joins pairs of finished transforms of half the length, so the stages must run from
  // short to long.
  for (std::size_t length = 2; length <= kFftSize; length *= 2) {
    const std::size_t half = length / 2;
    for (std::size_t block = 0; block < kFftSize; block += length) {
      for (std::size_t m = 0; m < half; ++m) {
        const double wr = tw.cos[half + m], wi = tw.sin[half + m];
        const std::size_t a = block + m, b = a + half;
        const double br = x[b].real(), bi = x[b].imag();
        const double tr = wr * br - wi * bi;
        const double ti = wr * bi + wi * br;
        // Both inputs are held in locals because x[a] is overwritten before x[b] is computed from
        // its old value.
        const double ar = x[a].real(), ai = x[a].imag();
        x[a] = {ar + tr, ai + ti};
        x[b] = {ar - tr, ai - ti};
      }
    }
  }
}

Spectrum hamming_frame(std::span<const float> frame) {
  const auto& window = hamming_window();
  Spectrum x{};
  // Values past the frame's end keep their initial zero, which provides the padding up to 512.
  for (std::size_t k = 0; k < kFrameLength && k < frame.size(); ++k)
    x[k] = {static_cast<double>(frame[k]) * window[k], 0.0};
  return x;
}

std::array<float, kSpectrumBins> power_spectrum(const Spectrum& x) {
  std::array<float, kSpectrumBins> p{};
  // The samples are real, so the bins above 256 mirror those below and add nothing. Bin 256 itself
  // is not used.
  for (std::size_t j = 0; j < kSpectrumBins; ++j)
    p[j] = static_cast<float>(x[j].real() * x[j].real() + x[j].imag() * x[j].imag());
  return p;
}

std::array<float, kMelFilters> log_mel_energies(const std::array<float, kSpectrumBins>& power) {
  const MelBank& bank = mel_filter_bank();
  // Outside its support a filter's weight is 0 and adds +0 to the sum, unless the spectrum holds a
  // value that is not finite (0 × ∞ is not a number): then every bin is added.
  const bool finite = std::ranges::all_of(power, [](float v) { return std::isfinite(v); });
  const auto& support = filter_support();
  std::array<float, kMelFilters> out{};
  for (std::size_t m = 0; m < kMelFilters; ++m) {
    const std::size_t first = finite ? support[m].first : 0;
    const std::size_t end = finite ? std::min(support[m].end, kSpectrumBins) : kSpectrumBins;
    float energy = 0;
    for (std::size_t j = first; j < end; ++j) energy += bank[m][j] * power[j];
    // The floor keeps the logarithm of a silent band at about −23 instead of minus infinity.
    if (!(energy >= kEnergyFloor)) energy = kEnergyFloor;  // also when not a number
    out[m] = std::log(energy);
  }
  return out;
}

std::optional<VoiceFeatures> speaker_features(std::span<const float> samples) {
  // This check also keeps the unsigned subtraction below from wrapping around.
  if (samples.size() < kFewestSamples) return std::nullopt;
  // 6,800 samples give 40 frames, the last covering samples 6,240 to 6,639, so every frame is
  // full.
  const std::size_t frames = (samples.size() - kFrameLength) / kHop;
  std::vector<float> energies;
  std::vector<Coefficients> rows;
  energies.reserve(frames);
  rows.reserve(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto frame = samples.subspan(i * kHop, kFrameLength);
    // Loudness is measured on the plain samples, before the window is applied.
    energies.push_back(mean_square(frame));
    Spectrum x = hamming_frame(frame);
    fft_512(x);
    rows.push_back(cepstral_coefficients(log_mel_energies(power_spectrum(x))));
  }
  const std::vector<std::size_t> selected = loud_frame_refs(energies);
  if (selected.size() < kFewestLoudFrames) return std::nullopt;
  return mean_coefficients(rows, selected);
}

}  // namespace quintava
