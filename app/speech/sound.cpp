/*
 * Turns 16 kHz float samples into WAV bytes and plays short start and stop tones. Both encoders
 * run the same template, which sizes the whole buffer first and then writes header and samples
 * through one advancing writer. A cue runs from play_cue to a detached thread, which opens a
 * stream whose callback owns a copy of the tone state and advances it frame by frame. That thread
 * must outlast the tone, because the stream ends with the function that built it.
 */
#include "speech/sound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <system_error>
#include <thread>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/platform.h"

namespace quintava {
namespace {

// Writes little-endian numbers and chunk tags into a byte buffer sized in advance.
template <class Bytes>
class ByteWriter {
 public:
  using Byte = typename Bytes::value_type;
  // Nothing here checks bounds, so `out` must already hold every byte to be written; it is kept by
  // reference and must outlive the writer.
  explicit ByteWriter(Bytes& out) : out_(out) {}
  void u16(std::uint16_t v) {
    out_[at_++] = static_cast<Byte>(v & 0xff);
    out_[at_++] = static_cast<Byte>(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xffff));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  // The array of 5 is four letters plus the terminator, so a literal of another length does not
  // compile.
  void tag(const char (&text)[5]) {
    for (int i = 0; i < 4; ++i) out_[at_++] = static_cast<Byte>(text[i]);
  }

 private:
  Bytes& out_;
  std::size_t at_ = 0;
};

// Full scale maps 1.0 to 32767 and -1.0 to -32767; a NaN sample is silence.
std::int16_t to_pcm16(float x) {
  // std::clamp passes a NaN through, and converting one to an integer is undefined, so it is
  // caught first.
  if (std::isnan(x)) return 0;
  // Truncation goes toward zero: 0.5 gives 16383.5 and is stored as 16383.
  float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::trunc(std::clamp(scaled, -32768.0f, 32767.0f)));
}

constexpr auto cue_duration = std::chrono::milliseconds(200);

}  // namespace

namespace {

template <class Bytes>
Bytes wav_bytes(std::span<const float> samples) {
  const auto data_size = static_cast<std::uint32_t>(2 * samples.size());
  Bytes out(44 + 2 * samples.size(), typename Bytes::value_type{});
  ByteWriter<Bytes> w(out);
  w.tag("RIFF");
  // The RIFF size leaves out its own first 8 bytes: 1600 samples make 3200 data bytes, 3236 here
  // and 3244 in all.
  w.u32(36 + data_size);
  w.tag("WAVE");
  w.tag("fmt ");
  w.u32(16);
  w.u16(1);
  w.u16(1);
  w.u32(16000);
  w.u32(32000);
  w.u16(2);
  w.u16(16);
  w.tag("data");
  w.u32(data_size);
  for (float x : samples) w.u16(static_cast<std::uint16_t>(to_pcm16(x)));
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode_wav(std::span<const float> samples) {
  return wav_bytes<std::vector<std::uint8_t>>(samples);
}

std::string encode_wav_text(std::span<const float> samples) { return wav_bytes<std::string>(samples); }

CueTone make_cue_tone(const std::string& name, unsigned channels, std::uint32_t sample_rate) {
  CueTone tone;
  tone.channels = channels;
  tone.rate = static_cast<float>(sample_rate);
  tone.length = static_cast<std::uint64_t>(0.12f * tone.rate);
  bool rising = name == "start";
  tone.start_hz = rising ? 660.0f : 880.0f;
  tone.end_hz = rising ? 880.0f : 660.0f;
  return tone;
}

void cue_tone_callback(CueTone& tone, std::span<float> buffer) {
  // A channel count of 0 would keep the loop from advancing.
  const std::size_t group = std::max(tone.channels, 1u);
  for (std::size_t at = 0; at < buffer.size(); at += group) {
    float t = static_cast<float>(tone.index);
    float g = tone.length == 0 ? 1.0f : std::min(t / static_cast<float>(tone.length), 1.0f);
    // The attack takes the first 1/40 of the tone, about 3 ms, while the fade runs over its whole
    // length.
    float envelope = tone.index < tone.length ? std::min(40.0f * g, 1.0f) * (1.0f - g) : 0.0f;
    float hz = tone.start_hz + g * (tone.end_hz - tone.start_hz);
    float value = std::sin(hz * 2.0f * std::numbers::pi_v<float> * t / tone.rate) * 0.12f * envelope;
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(at),
              buffer.begin() + static_cast<std::ptrdiff_t>(std::min(at + group, buffer.size())), value);
    ++tone.index;
  }
}

void play_cue_thread(const std::string& name, std::shared_ptr<platform::AudioSystem> audio,
                     std::shared_ptr<platform::Clock> clock) {
  if (!audio || !clock) return;
  auto device = audio->default_output_device();
  if (!device) return;
  auto config = device->default_output_config();
  if (!config) return;
  platform::StreamConfig stream_config{config.value->channels, config.value->sample_rate,
                                       platform::SampleType::F32};
  auto tone = make_cue_tone(name, config.value->channels, config.value->sample_rate);
  auto stream = device->build_output_stream(
      stream_config, [tone](std::span<float> buffer) mutable { cue_tone_callback(tone, buffer); },
      [](const std::string&) {});
  if (!stream) return;
  (void)(*stream.value)->play();
  // The stream is dropped on return, so this wait must exceed the 120 ms tone.
  clock->sleep_for(cue_duration);
}

void play_cue(const std::string& name, bool sounds) {
  if (!sounds) return;
  auto audio = platform::current().audio;
  auto clock = platform::current().clock;
  try {
    std::thread(play_cue_thread, name, std::move(audio), std::move(clock)).detach();
  } catch (const std::system_error&) {
    // Without a thread there is no cue; the recording goes on without it.
  }
}

}  // namespace quintava
