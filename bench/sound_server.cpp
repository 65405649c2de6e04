// The capture through a real sound server (the private PulseAudio of scripts/desktop-servers; run
// as `scripts/desktop-servers build/default/bench/bench_sound_server`):
// - MicrophoneCaptureCpu: the processor time of a microphone capture with its voice activity, per
//   second of audio ("cpu_per_audio_s"), over 20 s of speech-like sound played in real time into a
//   microphone (a null sink's sound remapped as a source, clocked by the server like a device);
// - SourceToBufferDelay: from the moment sound reaches a microphone (written into a pipe source) to
//   the moment the buffer holding it reaches the program ("delay_ms_median", "delay_ms_max");
// - HourLongMeetingCapture: one hour of a microphone fed faster than real time (as fast as the
//   server takes it) and one minute of the speakers' sound in real time, each captured as a
//   meeting's cutter takes it; "mic_kept" and "speakers_kept" are the samples kept over duration x
//   16 kHz (1 when nothing is lost).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "platform/linux/pulse_devices.h"
#include "speech/audio.h"

namespace quintava {
namespace {

using Clock = std::chrono::steady_clock;
using platform::lnx::PulseAudioSystem;
using platform::lnx::PulseDeviceInfo;

bool server_runs(benchmark::State& state) {
  if (std::getenv("QUINTAVA_TEST_SOUND_SERVER")) return true;
  state.SkipWithError("needs the private sound server: run it through scripts/desktop-servers");
  return false;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char chunk[256];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A module loaded for one benchmark and unloaded after it.
struct Module {
  explicit Module(const std::string& load) : index(run("pactl load-module " + load)) {}
  ~Module() {
    if (!index.empty()) run("pactl unload-module " + index);
  }
  std::string index;
};

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Speech-like sound: voiced stretches with noise and quiet gaps.
std::vector<std::int16_t> speechlike(std::size_t frames, unsigned channels, double rate) {
  std::mt19937 gen(11);
  std::normal_distribution<float> hiss(0.0f, 0.002f);
  std::vector<std::int16_t> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const bool talking = std::fmod(t, 2.0) < 1.4;
    const float voice = talking ? 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 180 * t)) : 0.0f;
    for (unsigned c = 0; c < channels; ++c)
      out.push_back(static_cast<std::int16_t>(std::lround((voice + hiss(gen)) * 32767)));
  }
  return out;
}

// A WAV file of 16-bit samples.
void write_wav(const std::string& path, const std::vector<std::int16_t>& samples, unsigned channels, unsigned rate) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

CaptureHandle start(CaptureSource source, std::shared_ptr<platform::AudioSystem> audio) {
  auto started = start_capture(std::move(source), std::move(audio));
  if (auto* why = std::get_if<std::string>(&started)) {
    std::fprintf(stderr, "capture: %s\n", why->c_str());
    std::exit(1);
  }
  return std::get<CaptureHandle>(std::move(started));
}

// Takes every sample buffered so far, as a meeting's cutter does; answers how many.
std::size_t take_samples(const CaptureHandle& handle) {
  std::lock_guard guard(handle.state->lock);
  const std::size_t n = handle.state->samples.size();
  handle.state->samples.clear();
  return n;
}

// The test's devices stand in as the defaults.
class BenchDefaults : public platform::AudioSystem {
 public:
  BenchDefaults(std::shared_ptr<PulseAudioSystem> server, std::string sink) : server_(std::move(server)), sink_(std::move(sink)) {}
  std::shared_ptr<platform::AudioDevice> default_input_device() override { return server_->default_input_device(); }
  std::shared_ptr<platform::AudioDevice> default_output_device() override {
    return server_->device_named(PulseDeviceInfo::Kind::sink, sink_);
  }
  platform::AudioResult<std::vector<std::shared_ptr<platform::AudioDevice>>> input_devices() override {
    return server_->input_devices();
  }

 private:
  std::shared_ptr<PulseAudioSystem> server_;
  std::string sink_;
};

void BM_MicrophoneCaptureCpu(benchmark::State& state) {
  if (!server_runs(state)) return;
  const auto folder = std::filesystem::temp_directory_path() / ("bench-sound-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto wav = (folder / "speech.wav").string();
  constexpr double seconds = 20;
  write_wav(wav, speechlike(static_cast<std::size_t>(48000 * seconds), 2, 48000), 2, 48000);
  Module sink("module-null-sink sink_name=bench_feed rate=48000 channels=2 format=s16le");
  Module mic("module-remap-source source_name=bench_mic master=bench_feed.monitor "
             "source_properties=device.description=BenchMicrophone");
  auto server = std::make_shared<PulseAudioSystem>();
  for (auto _ : state) {
    auto handle = start(MicrophoneSource{"BenchMicrophone"}, server);
    const double before = process_cpu_seconds();
    std::system(("paplay --device=bench_feed " + wav).c_str());
    const double used = process_cpu_seconds() - before;
    const auto samples = stop_capture(std::move(handle));
    state.counters["cpu_per_audio_s"] = used / seconds;
    state.counters["audio_s"] = static_cast<double>(samples.size()) / 16000;
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MicrophoneCaptureCpu)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SourceToBufferDelay(benchmark::State& state) {
  if (!server_runs(state)) return;
  const auto folder = std::filesystem::temp_directory_path() / ("bench-sound-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto fifo = (folder / "delay.fifo").string();
  Module source("module-pipe-source source_name=bench_delay file=" + fifo + " rate=48000 channels=1 format=s16le");
  PulseAudioSystem server;
  auto device = server.device_named(PulseDeviceInfo::Kind::source, "bench_delay");
  if (!device) return state.SkipWithError("no pipe source");

  std::mutex lock;
  std::vector<Clock::time_point> heard;
  bool loud = false;
  auto stream = device->build_input_stream(
      {1, 48000, platform::SampleType::I16}, platform::InputI16Callback([&](std::span<const std::int16_t> buffer) {
        const auto now = Clock::now();
        std::lock_guard guard(lock);
        for (auto x : buffer) {
          const bool click = std::abs(x) > 10000;
          if (click && !loud) heard.push_back(now);
          loud = click;
        }
      }),
      nullptr);
  if (!stream) return state.SkipWithError(stream.error.c_str());
  (void)(*stream.value)->play();
  const int fd = open(fifo.c_str(), O_WRONLY);

  // 10 ms of silence every 10 ms, with a click at every 25th; the clicks' write times are kept.
  std::vector<Clock::time_point> written;
  std::vector<std::int16_t> quiet(480, 0), click(480, 0);
  std::fill(click.begin(), click.begin() + 48, 20000);
  auto next = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(10);
      const bool clicking = i % 25 == 24;
      if (clicking) written.push_back(Clock::now());
      if (::write(fd, (clicking ? click : quiet).data(), 960) != 960) break;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  close(fd);
  stream.value->reset();
  std::vector<double> delays;
  for (std::size_t i = 0; i < std::min(written.size(), heard.size()); ++i)
    delays.push_back(std::chrono::duration<double, std::milli>(heard[i] - written[i]).count());
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) return state.SkipWithError("no click arrived");
  state.counters["delay_ms_median"] = delays[delays.size() / 2];
  state.counters["delay_ms_max"] = delays.back();
  state.counters["clicks"] = static_cast<double>(delays.size());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SourceToBufferDelay)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HourLongMeetingCapture(benchmark::State& state) {
  if (!server_runs(state)) return;
  const auto folder = std::filesystem::temp_directory_path() / ("bench-sound-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto fifo = (folder / "hour.fifo").string();
  Module source("module-pipe-source source_name=bench_hour file=" + fifo +
                " rate=48000 channels=1 format=s16le source_properties=device.description=BenchHour");
  Module sink("module-null-sink sink_name=bench_speakers rate=48000 channels=2 format=float32le");
  auto server = std::make_shared<PulseAudioSystem>();
  auto audio = std::make_shared<BenchDefaults>(server, "bench_speakers");

  for (auto _ : state) {
    auto microphone = start(MicrophoneSource{"BenchHour"}, server);
    auto speakers = start(SystemAudioSource{}, audio);
    // The speakers' first samples (an idle null sink renders its first block late) start their clock.
    while (take_samples(speakers) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto speakers_from = Clock::now();

    std::atomic<bool> fed{false};
    std::thread feeder([&] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      const auto minute = speechlike(48000 * 60, 1, 48000);
      for (int m = 0; m < 60; ++m) {
        const char* bytes = reinterpret_cast<const char*>(minute.data());
        std::size_t left = minute.size() * 2;
        while (left > 0) {
          const ssize_t n = ::write(fd, bytes, left);
          if (n <= 0) break;
          bytes += n;
          left -= static_cast<std::size_t>(n);
        }
      }
      close(fd);
      fed = true;
    });
    std::size_t mic_samples = 0, speaker_samples = 0;
    const std::size_t hour = 3600ull * 16000;
    const auto minute_later = speakers_from + std::chrono::seconds(60);
    auto last_growth = Clock::now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::size_t n = take_samples(microphone);
      if (n > 0) last_growth = Clock::now();
      mic_samples += n;
      speaker_samples += take_samples(speakers);
      if (Clock::now() < minute_later) continue;
      // Done when the hour is in, or when the feed ended and nothing more came for 3 s (lost).
      if (mic_samples >= hour || (fed && Clock::now() - last_growth > std::chrono::seconds(3))) break;
    }
    feeder.join();
    speaker_samples += take_samples(speakers);
    const double speakers_s = std::chrono::duration<double>(Clock::now() - speakers_from).count();
    mic_samples += stop_capture(std::move(microphone)).size();
    stop_capture(std::move(speakers));
    state.counters["mic_kept"] = static_cast<double>(mic_samples) / static_cast<double>(hour);
    state.counters["speakers_kept"] = static_cast<double>(speaker_samples) / (speakers_s * 16000);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_HourLongMeetingCapture)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quintava
