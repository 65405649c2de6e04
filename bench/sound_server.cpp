// The capture through a real sound server (the private PulseAudio of scripts/desktop-servers; run
// as `scripts/desktop-servers build/default/bench/bench_sound_server`):
// - MicrophoneCaptureCpu: the processor time of a microphone capture with its voice activity, per
//   second of audio ("cpu_per_audio_s"), over 20 s of speech-like sound played in real time into a
//   microphone (a null sink's sound remapped as a source, clocked by the server like a device);
// - SourceToBufferDelay: from the moment sound reaches a microphone (written into a pipe source) to
//   the moment the buffer holding it reaches the program ("delay_ms_median", "delay_ms_max");
// - MicrophoneFeedRates: no sound lost by the capture of a microphone fed at 1 to 58 times real
//   time, and what the server drops when fed faster than it passes the sound on;
// - MeetingInRealTime: no sound lost by a meeting's capture of both sides in real time, over a
//   minute, or an hour with QUINTAVA_BENCH_MEETING_HOUR=1;
// - CaptureStartAndStop: the time of start_capture and of stop_capture (the stream's end and the
//   hand-over of its samples, as a dictation's stop waits for them) on the sound server's default
//   microphone beside a virtual desktop's, medians of 50 captures of 0.2 s each, and their ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/linux/pulse_devices.h"
#include "platform/virtual/audio_devices.h"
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
  bool sound_service_answers() override { return server_->sound_service_answers(); }

 private:
  std::shared_ptr<PulseAudioSystem> server_;
  std::string sink_;
};

double median_of(std::vector<double> list) {
  std::sort(list.begin(), list.end());
  return list.empty() ? 0 : list[list.size() / 2];
}

void BM_CaptureStartAndStop(benchmark::State& state) {
  if (!server_runs(state)) return;
  struct Desktop {
    const char* name;
    std::shared_ptr<platform::AudioSystem> audio;
    std::vector<double> start_ms, stop_ms;
  };
  std::vector<Desktop> desktops = {{"linux", std::make_shared<PulseAudioSystem>(), {}, {}},
                                   {"virtual", platform::virt::make_virtual_audio(), {}, {}}};
  auto ms = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  for (auto _ : state) {
    for (int round = 0; round < 50; ++round) {
      for (auto& desktop : desktops) {
        const auto asked = Clock::now();
        auto handle = start(MicrophoneSource{}, desktop.audio);
        const auto started = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto stopping = Clock::now();
        benchmark::DoNotOptimize(stop_capture(std::move(handle)));
        const auto stopped = Clock::now();
        desktop.start_ms.push_back(ms(asked, started));
        desktop.stop_ms.push_back(ms(stopping, stopped));
      }
    }
  }
  for (const auto& desktop : desktops) {
    state.counters[std::string(desktop.name) + "_start_ms"] = median_of(desktop.start_ms);
    state.counters[std::string(desktop.name) + "_stop_ms"] = median_of(desktop.stop_ms);
  }
  state.counters["start_linux_over_virtual"] = median_of(desktops[0].start_ms) / median_of(desktops[1].start_ms);
  state.counters["stop_linux_over_virtual"] = median_of(desktops[0].stop_ms) / median_of(desktops[1].stop_ms);
  state.counters["load_1min"] = [] {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
  }();
}
BENCHMARK(BM_CaptureStartAndStop)->Iterations(1)->Unit(benchmark::kSecond);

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

// Writes `seconds` of a speech-like 48 kHz mono microphone into a pipe source's FIFO in 10 ms
// pieces, at `speed` times real time (0: as fast as the server reads them), as a device delivers.
void feed_microphone(const std::string& fifo, double seconds, double speed) {
  const int fd = open(fifo.c_str(), O_WRONLY);
  if (fd < 0) return;
  const auto minute = speechlike(48000 * 60, 1, 48000);
  const auto pieces = static_cast<std::size_t>(seconds * 100);
  const auto from = Clock::now();
  for (std::size_t i = 0; i < pieces; ++i) {
    if (speed > 0)
      std::this_thread::sleep_until(from + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(static_cast<double>(i) * 0.01 / speed)));
    if (::write(fd, minute.data() + (i % 6000) * 480, 960) != 960) break;
  }
  close(fd);
}

struct Kept {
  double microphone = 0;  // samples kept over seconds x 16 kHz
  double speakers = 0;    // samples kept over the time they ran x 16 kHz
  double feed_seconds = 0;
};

// A meeting's capture of the microphone of `source_name` (fed through `fifo`) and, when `speakers`
// runs, of the speakers' sound in real time, each taken every 100 ms as a meeting's cutter takes it,
// until the microphone's audio is all in, or the feed ended and nothing more came for 3 s (lost).
Kept capture_fed(std::shared_ptr<platform::AudioSystem> server, const std::string& source_name,
                 const std::string& fifo, double seconds, double speed, std::shared_ptr<platform::AudioSystem> speakers_audio) {
  auto microphone = start(MicrophoneSource{source_name}, server);
  std::optional<CaptureHandle> speakers;
  if (speakers_audio) speakers = start(SystemAudioSource{}, speakers_audio);
  // The speakers' first samples (an idle null sink renders its first block late) start their clock.
  while (speakers && take_samples(*speakers) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto from = Clock::now();

  std::atomic<bool> fed{false};
  std::atomic<double> feed_seconds{0};
  std::thread feeder([&] {
    feed_microphone(fifo, seconds, speed);
    feed_seconds = std::chrono::duration<double>(Clock::now() - from).count();
    fed = true;
  });
  std::size_t mic_samples = 0, speaker_samples = 0;
  const auto expected = static_cast<std::size_t>(seconds * 16000);
  auto last_growth = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t n = take_samples(microphone);
    if (n > 0) last_growth = Clock::now();
    mic_samples += n;
    if (speakers) speaker_samples += take_samples(*speakers);
    if (mic_samples >= expected || (fed && Clock::now() - last_growth > std::chrono::seconds(3))) break;
  }
  feeder.join();
  Kept kept;
  if (speakers) {
    speaker_samples += take_samples(*speakers);
    const double speakers_s = std::chrono::duration<double>(Clock::now() - from).count();
    stop_capture(std::move(*speakers));
    kept.speakers = static_cast<double>(speaker_samples) / (speakers_s * 16000);
  }
  mic_samples += stop_capture(std::move(microphone)).size();
  kept.microphone = static_cast<double>(mic_samples) / static_cast<double>(expected);
  kept.feed_seconds = feed_seconds;
  return kept;
}

// The microphone fed at several rates (the second argument, times real time; 0: as fast as the
// server reads the pipe) for the first argument's seconds of audio: "mic_kept" is 1 when nothing is
// lost, "feed_x" the rate reached. Fed faster than the server can pass the sound on to its
// clients, the server's recording queue (4 MiB) overflows and it drops sound without telling
// them; a real microphone delivers in real time.
void BM_MicrophoneFeedRates(benchmark::State& state) {
  if (!server_runs(state)) return;
  const auto folder = std::filesystem::temp_directory_path() / ("bench-sound-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto fifo = (folder / "feed.fifo").string();
  Module source("module-pipe-source source_name=bench_feed_mic file=" + fifo +
                " rate=48000 channels=1 format=s16le source_properties=device.description=BenchFedMicrophone");
  auto server = std::make_shared<PulseAudioSystem>();
  const auto seconds = static_cast<double>(state.range(0));
  const auto speed = static_cast<double>(state.range(1));
  for (auto _ : state) {
    const auto kept = capture_fed(server, "BenchFedMicrophone", fifo, seconds, speed, nullptr);
    state.counters["mic_kept"] = kept.microphone;
    state.counters["feed_x"] = seconds / kept.feed_seconds;
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MicrophoneFeedRates)
    ->ArgNames({"audio_s", "speed"})
    ->Args({20, 1})
    ->Args({120, 4})
    ->Args({480, 16})
    ->Args({960, 58})
    ->Args({960, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A meeting in real time, both sides: the microphone fed at real time and the speakers' sound, for
// the argument's minutes; "mic_kept" and "speakers_kept" are the samples kept over duration x 16 kHz
// (1 when nothing is lost). One minute by default; the hour when
// QUINTAVA_BENCH_MEETING_HOUR is set (it takes an hour).
void BM_MeetingInRealTime(benchmark::State& state) {
  if (!server_runs(state)) return;
  const auto folder = std::filesystem::temp_directory_path() / ("bench-sound-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto fifo = (folder / "meeting.fifo").string();
  Module source("module-pipe-source source_name=bench_meeting_mic file=" + fifo +
                " rate=48000 channels=1 format=s16le source_properties=device.description=BenchMeetingMicrophone");
  Module sink("module-null-sink sink_name=bench_speakers rate=48000 channels=2 format=float32le");
  auto server = std::make_shared<PulseAudioSystem>();
  auto audio = std::make_shared<BenchDefaults>(server, "bench_speakers");
  const auto seconds = static_cast<double>(state.range(0) * 60);
  for (auto _ : state) {
    const auto kept = capture_fed(server, "BenchMeetingMicrophone", fifo, seconds, 1, audio);
    state.counters["mic_kept"] = kept.microphone;
    state.counters["speakers_kept"] = kept.speakers;
  }
  std::filesystem::remove_all(folder);
}
[[maybe_unused]] const auto* meeting_in_real_time = [] {
  auto* meeting = benchmark::RegisterBenchmark("BM_MeetingInRealTime", BM_MeetingInRealTime);
  meeting->ArgName("minutes")->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
  if (std::getenv("QUINTAVA_BENCH_MEETING_HOUR")) meeting->Arg(60);
  return meeting;
}();

}  // namespace
}  // namespace quintava
