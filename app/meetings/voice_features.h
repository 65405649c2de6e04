#pragma once
// The voice fingerprint of a piece of the other side: mel-frequency cepstral coefficients c1..c12
// averaged over the piece's louder 25 ms frames, and the mel filter bank they use.
#include <array>
#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace quintava {

inline constexpr std::size_t kFeatureCount = 12;
inline constexpr std::size_t kMelFilters = 26;
inline constexpr std::size_t kSpectrumBins = 256;
inline constexpr std::size_t kFftSize = 512;

using VoiceFeatures = std::vector<float>;
using MelFilter = std::array<float, kSpectrumBins>;
using MelBank = std::array<MelFilter, kMelFilters>;

// The 28 edge bins: 28 points evenly spaced in mel from 80 Hz to 7,600 Hz, as 31.25 Hz bins.
std::array<std::size_t, kMelFilters + 2> mel_bin_edges();

// One triangle over [left, right) that peaks at 1 on `centre`.
MelFilter mel_filter_weights(std::size_t left, std::size_t centre, std::size_t right);

// Filters 1..26 over the edges, in ascending frequency.
MelBank build_mel_filters(const std::array<std::size_t, kMelFilters + 2>& edges);

// The process-wide bank, built once on first use and then shared read-only.
const MelBank& mel_filter_bank();

// In-place 512-point forward transform (iterative radix-2, decimation in time).
void fft_512(std::array<std::complex<double>, kFftSize>& x);

// One 400-sample frame under the periodic Hamming window, zero-padded to 512 values.
std::array<std::complex<double>, kFftSize> hamming_frame(std::span<const float> frame);

// Squared magnitudes of bins 0..255.
std::array<float, kSpectrumBins> power_spectrum(const std::array<std::complex<double>, kFftSize>& x);

// ln(max(E_m, 1e-10)) of the 26 filter energies; a not-a-number energy takes the floor too.
std::array<float, kMelFilters> log_mel_energies(const std::array<float, kSpectrumBins>& power);

// The 12 features of a piece, or nothing when it has fewer than 6,800 samples or 24 or fewer
// loud frames.
std::optional<VoiceFeatures> speaker_features(std::span<const float> samples);

}  // namespace quintava
