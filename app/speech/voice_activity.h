#pragma once
// Voice activity of 16 kHz mono recordings: per-frame loudness and voicing, a streaming tracker
// for live captures, the speech region of a finished recording and the shortening of long pauses.
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace quintava {

// Samples per analysis frame (32 ms at 16 kHz).
inline constexpr std::size_t voice_frame_size = 512;

// Loudness and voicing (largest normalised autocorrelation over the pitch periods) of one frame.
struct FrameFeatures {
  float rms = 0;
  float voicing = 0;
};

// Streaming voice activity of one capture, updated frame by frame.
struct VoiceTracker {
  std::vector<float> pending;  // samples waiting for a whole frame (fewer than 512 after each update)
  double speech_seconds = 0;
  double silence_seconds = std::numeric_limits<double>::infinity();  // since the last speech frame
  float noise_floor = 0;
  float voicing = 0;
  bool started = false;
};

// The part of a recording between its first and last loud 20 ms frame, with 0.3 s margins.
struct SpeechRegion {
  std::vector<float> samples;
  double speech_seconds = 0;  // loud frames x 0.02
};

// Where that part lies in the recording: samples [start, end) (both 0 when nothing is loud).
struct SpeechBounds {
  std::size_t start = 0;
  std::size_t end = 0;
  double speech_seconds = 0;  // loud frames x 0.02
};

// Features of exactly `voice_frame_size` consecutive samples.
FrameFeatures frame_pitch_features(std::span<const float> frame);

// Features of every whole 512-sample frame, in order.
std::vector<FrameFeatures> frame_features(std::span<const float> samples);

// Feeds new samples to the tracker; whole frames are analysed, the rest waits in `pending`.
void track_voice_activity(VoiceTracker& tracker, std::span<const float> samples);

// RMS of every whole 320-sample (20 ms) frame, in order.
std::vector<float> frame_energies(std::span<const float> samples);

// Indices, ascending, of the values strictly greater than the threshold.
std::vector<std::size_t> loud_frame_indices(std::span<const float> values, float threshold);

SpeechBounds find_speech_bounds(std::span<const float> samples);
// The samples within `find_speech_bounds`, copied.
SpeechRegion find_speech_region(std::span<const float> samples);

// A copy of the recording with every silent stretch of 38 frames or more cut to 15 frames.
std::vector<float> shorten_pauses(std::span<const float> samples);
// The same shortening of `recording`'s samples [start, end), made in place: `recording` ends up
// holding the shortened samples alone. Spares the copy (and fresh memory) of a whole recording.
void shorten_pauses_in_place(std::vector<float>& recording, std::size_t start, std::size_t end);

}  // namespace quintava
