#pragma once
// WAV bytes of a recording for upload, and the short start and stop cues.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quintava {

namespace platform {
class AudioSystem;
class Clock;
}

// 16-bit PCM mono 16 kHz WAV bytes (44-byte header, then the samples) of a 16 kHz recording.
std::vector<std::uint8_t> encode_wav(std::span<const float> samples);
// The same bytes in a string, the form an upload sends.
std::string encode_wav_text(std::span<const float> samples);

// The state of one cue's output callback: a 120 ms sine sweep with a short attack and linear fade.
struct CueTone {
  unsigned channels = 1;
  std::uint64_t index = 0;
  std::uint64_t length = 0;
  float rate = 48000.0f;
  float start_hz = 660.0f;
  float end_hz = 880.0f;
};

// The tone for a cue name ("start" rises, every other name falls) on a device of this format.
CueTone make_cue_tone(const std::string& name, unsigned channels, std::uint32_t sample_rate);

// Fills one interleaved output buffer with the next frames of the tone (silence after its end).
void cue_tone_callback(CueTone& tone, std::span<float> buffer);

// Plays the named cue on the default output device, built, played 200 ms of `clock` and dropped;
// never reports.
void play_cue_thread(const std::string& name, std::shared_ptr<platform::AudioSystem> audio,
                     std::shared_ptr<platform::Clock> clock);

// Plays the cue on a thread of its own when `sounds` is on and returns at once.
void play_cue(const std::string& name, bool sounds);

}  // namespace quintava
