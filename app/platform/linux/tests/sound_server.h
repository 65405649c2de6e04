#pragma once
// The private sound server of scripts/desktop-servers, and devices of a test's own on it, so tests
// running at once never share one: a pipe source that the test feeds as a microphone, a null sink
// that the test's sound plays to. Tests that need the server skip, saying why, when it does not run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/linux/pulse_devices.h"
#include "speech/audio.h"

namespace quintava::lnx_test {

// Nothing when the private sound server runs; else why the test cannot run.
inline std::optional<std::string> sound_server_missing() {
  if (!std::getenv("QUINTAVA_TEST_SOUND_SERVER"))
    return std::string("needs the private sound server that scripts/test starts (scripts/desktop-servers)");
  return std::nullopt;
}

#define QUINTAVA_NEEDS_SOUND_SERVER() \
  if (auto why = ::quintava::lnx_test::sound_server_missing()) GTEST_SKIP() << *why

// Runs a shell command; its standard output, or nothing when it failed.
inline std::optional<std::string> run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) out.append(chunk, n);
  if (pclose(pipe.release()) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A name no other test of any process uses at the same time.
inline std::string unique_name(const std::string& what) {
  static std::atomic<int> counter{0};
  return "quintava_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + what;
}

// The module argument that gives a device its description (which holds spaces), quoted for the shell.
inline std::string described(const std::string& description, const std::string& kind) {
  return "\"" + kind + "_properties=\\\"device.description='" + description + "'\\\"\"";
}

// The same as a module argument of a server's command line (no shell between).
inline std::string described_argument(const std::string& description, const std::string& kind) {
  return kind + "_properties=\"device.description='" + description + "'\"";
}

// Writes all of `bytes` into the FIFO `fd` (opened non-blocking); false when it takes them for 30 s no more.
inline bool write_all(int fd, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, 30000) <= 0) return false;
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno != EAGAIN) return false;
    if (n > 0) {
      at += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  return true;
}

// Writes 16-bit samples into the FIFO at `path`, opened for this write only (a FIFO whose server has
// gone has no reader); false when they were not all taken.
inline bool write_fifo(const std::string& path, const std::vector<std::int16_t>& samples) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool written = write_all(fd, samples.data(), samples.size() * sizeof(std::int16_t));
  close(fd);
  return written;
}

// The modules of a server of a test's own with speakers (a null sink "speakers") and a microphone (a
// pipe source "microphone" of 16 kHz mono 16-bit samples, fed through `fifo`).
inline std::vector<std::string> speakers_and_microphone(const std::string& fifo) {
  return {"module-null-sink sink_name=speakers " + described_argument("Speakers", "sink"),
          "module-pipe-source source_name=microphone file=" + fifo + " format=s16le rate=16000 channels=1 " +
              described_argument("Microphone", "source")};
}

// The samples a capture holds now.
inline std::size_t captured(const CaptureHandle& handle) {
  std::lock_guard guard(handle.state->lock);
  return handle.state->samples.size();
}

// A module of the test's own, unloaded at the end (or earlier, to take its device away).
class TestModule {
 public:
  explicit TestModule(const std::string& load) {
    if (auto index = run("pactl load-module " + load)) index_ = *index;
  }
  ~TestModule() { remove(); }
  TestModule(const TestModule&) = delete;
  TestModule& operator=(const TestModule&) = delete;

  bool loaded() const { return !index_.empty(); }
  void remove() {
    if (!index_.empty()) run("pactl unload-module " + index_);
    index_.clear();
  }

 private:
  std::string index_;
};

// A microphone: a pipe source of 16-bit samples fed through a FIFO in `folder`.
class TestSource {
 public:
  TestSource(const std::filesystem::path& folder, unsigned rate, unsigned channels)
      : name_(unique_name("microphone")),
        description_("Microphone " + name_),
        fifo_((folder / (name_ + ".fifo")).string()),
        module_("module-pipe-source source_name=" + name_ + " file=" + fifo_ + " format=s16le rate=" +
                std::to_string(rate) + " channels=" + std::to_string(channels) +
                " " + described(description_, "source")) {}
  ~TestSource() {
    if (fd_ >= 0) close(fd_);
  }

  bool loaded() const { return module_.loaded(); }
  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }

  // Writes interleaved samples into the source; false when it takes them for 30 s no more.
  bool write(const std::vector<std::int16_t>& samples) {
    if (fd_ < 0) fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd_ < 0) return false;
    return write_all(fd_, samples.data(), samples.size() * sizeof(std::int16_t));
  }

  // Takes the device away, as unplugging it does.
  void remove() { module_.remove(); }

 private:
  std::string name_;
  std::string description_;
  std::string fifo_;
  TestModule module_;
  int fd_ = -1;
};

// Speakers: a null sink of 32-bit float samples.
class TestSink {
 public:
  TestSink(unsigned rate, unsigned channels)
      : name_(unique_name("speakers")),
        description_("Speakers " + name_),
        module_("module-null-sink sink_name=" + name_ + " format=float32le rate=" + std::to_string(rate) +
                " channels=" + std::to_string(channels) + " " + described(description_, "sink")) {}

  bool loaded() const { return module_.loaded(); }
  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  void remove() { module_.remove(); }

 private:
  std::string name_;
  std::string description_;
  TestModule module_;
};

// The sound servers a test can start of its own: Debian's PulseAudio, and PipeWire with WirePlumber
// and its PulseAudio server (pipewire-pulse), as many desktops run it.
enum class SoundServerKind { pulseaudio, pipewire };

inline std::string kind_name(SoundServerKind kind) {
  return kind == SoundServerKind::pulseaudio ? "PulseAudio" : "PipeWire";
}
inline void PrintTo(SoundServerKind kind, std::ostream* out) { *out << kind_name(kind); }

// Nothing when a server of this kind can be started here; else why not.
inline std::optional<std::string> sound_server_kind_missing(SoundServerKind kind) {
  if (auto why = sound_server_missing()) return why;
  const char* programs = kind == SoundServerKind::pulseaudio ? "pulseaudio pactl dbus-run-session"
                                                             : "pipewire wireplumber pipewire-pulse pactl dbus-run-session";
  if (!run(std::string("for p in ") + programs + "; do command -v $p >/dev/null || exit 1; done"))
    return "needs " + std::string(programs) + " (scripts/bootstrap installs them)";
  return std::nullopt;
}

// A text as a string of PipeWire's configuration files (SPA JSON).
inline std::string spa_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A sound server of the test's own, which the test may end and start again without disturbing the
// others, on a socket in `folder`, a runtime folder and a session bus of its own, with the modules the
// test names (PulseAudio's module lines: PipeWire's PulseAudio server loads the same ones at its start,
// from the "pulse.cmd" of a configuration fragment of the test's own). Of either kind:
// - PulseAudio: Debian's pulseaudio, as scripts/desktop-servers starts it;
// - PipeWire: pipewire, wireplumber (which links streams to devices and keeps the defaults) and
//   pipewire-pulse, whose socket is this one. Its modules are PipeWire nodes (a null sink is an
//   adapter of support.null-audio-sink; a pipe source a pipe tunnel, which reads its FIFO in real
//   time while something records from it).
// No sound hardware is needed. While it lives, the test process's clients go to it (PULSE_SERVER); the
// suite's server is theirs again afterwards.
class PrivateSoundServer {
 public:
  PrivateSoundServer(const std::filesystem::path& folder, std::vector<std::string> modules,
                     SoundServerKind kind = SoundServerKind::pulseaudio)
      : folder_(folder / "private-sound"), modules_(std::move(modules)), kind_(kind) {
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(folder_ / "state");
    if (const char* suite = std::getenv("PULSE_SERVER")) suite_server_ = suite;
    ::setenv("PULSE_SERVER", address().c_str(), 1);
  }
  ~PrivateSoundServer() {
    end();
    if (suite_server_)
      ::setenv("PULSE_SERVER", suite_server_->c_str(), 1);
    else
      ::unsetenv("PULSE_SERVER");
  }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  std::string address() const { return "unix:" + (folder_ / "native").string(); }
  SoundServerKind kind() const { return kind_; }

  // Starts the server (again) and waits until it answers with its defaults chosen; false when it
  // does not within 30 s.
  bool start() {
    end();
    const std::string log = (folder_ / "server.log").string();
    // On a session bus of its own: the servers take names there that the suite's server (or another
    // test's) holds on the suite's bus.
    std::vector<std::string> args = {"dbus-run-session", "--"};
    if (kind_ == SoundServerKind::pulseaudio) {
      for (const char* arg : {"pulseaudio", "--daemonize=no", "--system=no", "-n", "--use-pid-file=no",
                              "--exit-idle-time=-1", "--realtime=no", "--high-priority=no", "--disallow-exit",
                              "--log-target=stderr", "--log-level=warn", "-L"})
        args.push_back(arg);
      args.push_back("module-native-protocol-unix socket=" + (folder_ / "native").string() + " auth-anonymous=1");
      for (const auto& module : modules_) {
        args.push_back("-L");
        args.push_back(module);
      }
    } else {
      write_pipewire_configuration();
      // WirePlumber and the PulseAudio server connect to PipeWire once its socket is there (the socket
      // of a server that was ended is taken away first).
      args.insert(args.end(), {"sh", "-c",
                               "rm -f \"$XDG_RUNTIME_DIR\"/pipewire-0*; pipewire & "
                               "while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.05; done; "
                               "wireplumber & exec pipewire-pulse"});
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"PULSE_RUNTIME_PATH=" + (folder_ / "runtime").string(),
                                          "PULSE_STATE_PATH=" + (folder_ / "state").string(),
                                          "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                                          "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                                          "XDG_STATE_HOME=" + (folder_ / "state").string()};
    std::vector<char*> env;
    for (auto& variable : variables) env.push_back(variable.data());
    for (char** at = environ; *at; ++at) {
      const std::string_view entry(*at);
      const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& variable) {
        return entry.starts_with(variable.substr(0, variable.find('=') + 1));
      });
      if (!replaced && !entry.starts_with("PIPEWIRE_") && !entry.starts_with("PULSE_SERVER=")) env.push_back(*at);
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // a group of its own, ended whole
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawnp(&pid_, "dbus-run-session", &actions, &attributes, argv.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    for (int i = 0; i < 300; ++i) {
      // PipeWire's server answers before WirePlumber has chosen the defaults, which it names
      // "@DEFAULT_SINK@" meanwhile.
      if (auto info = pactl("info"); info && info->find("@DEFAULT_SINK@") == std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Ends the server at once, as a crash does (SIGKILL to its group: the servers and their bus), and
  // waits for it.
  void end() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool running() const { return pid_ > 0; }

  // Stops the server where it is, as a server that is too busy to take connections, and lets it go on.
  void pause() const { ::kill(-pid_, SIGSTOP); }
  void resume() const { ::kill(-pid_, SIGCONT); }

  // The socket that clients connect to.
  std::filesystem::path socket() const { return folder_ / "native"; }

  // pactl's output for these arguments, on this server; nothing when it failed.
  std::optional<std::string> pactl(const std::string& arguments) const {
    return run("PULSE_SERVER='" + address() + "' pactl " + arguments);
  }

  // The server's log, for a failure message.
  std::string log() const {
    std::ifstream in(folder_ / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // PipeWire's PulseAudio server on this folder's socket, with the test's modules loaded at its start.
  void write_pipewire_configuration() const {
    const auto fragments = folder_ / "config" / "pipewire" / "pipewire-pulse.conf.d";
    std::filesystem::create_directories(fragments);
    std::ofstream out(fragments / "quintava-test.conf", std::ios::trunc);
    out << "pulse.properties = {\n  server.address = [ " << spa_string(address()) << " ]\n}\n";
    out << "pulse.cmd = [\n";
    for (const auto& module : modules_) out << "  { cmd = \"load-module\" args = " << spa_string(module) << " }\n";
    out << "]\n";
  }

  std::filesystem::path folder_;
  std::vector<std::string> modules_;
  SoundServerKind kind_;
  std::optional<std::string> suite_server_;
  pid_t pid_ = -1;
};

// The connections a server has from clients named "Quintava" (the program's).
inline std::size_t program_connections(const PrivateSoundServer& server) {
  const auto clients = server.pactl("list clients");
  if (!clients) return 0;
  std::size_t count = 0;
  for (std::size_t at = 0; (at = clients->find("application.name = \"Quintava\"", at)) != std::string::npos; ++at)
    ++count;
  return count;
}

// The real server's devices, with a test's own sink (and source) standing in as the defaults, so a
// test of code that takes the default devices plays and records on devices no other test uses.
class OwnDefaults : public platform::AudioSystem {
 public:
  OwnDefaults(std::shared_ptr<platform::lnx::PulseAudioSystem> server, std::string sink, std::string source = {})
      : server_(std::move(server)), sink_(std::move(sink)), source_(std::move(source)) {}

  std::shared_ptr<platform::AudioDevice> default_input_device() override {
    if (source_.empty()) return server_->default_input_device();
    return server_->device_named(platform::lnx::PulseDeviceInfo::Kind::source, source_);
  }
  std::shared_ptr<platform::AudioDevice> default_output_device() override {
    return server_->device_named(platform::lnx::PulseDeviceInfo::Kind::sink, sink_);
  }
  platform::AudioResult<std::vector<std::shared_ptr<platform::AudioDevice>>> input_devices() override {
    return server_->input_devices();
  }
  bool sound_service_answers() override { return server_->sound_service_answers(); }

 private:
  std::shared_ptr<platform::lnx::PulseAudioSystem> server_;
  std::string sink_;
  std::string source_;
};

// Samples in 16-bit form, as a source takes them.
inline std::vector<std::int16_t> to_pcm16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
  return out;
}

// The highest normalised cross-correlation of `a` and `b` over the shifts of `b` up to `max_shift`
// samples either way, and the shift that gives it.
struct Match {
  double correlation = 0;
  long shift = 0;
};
inline Match best_match(const std::vector<float>& a, const std::vector<float>& b, long max_shift) {
  Match best;
  for (long shift = -max_shift; shift <= max_shift; ++shift) {
    double ab = 0, aa = 0, bb = 0;
    for (long i = 0; i < static_cast<long>(a.size()); ++i) {
      const long j = i + shift;
      if (j < 0 || j >= static_cast<long>(b.size())) continue;
      ab += static_cast<double>(a[i]) * b[j];
      aa += static_cast<double>(a[i]) * a[i];
      bb += static_cast<double>(b[j]) * b[j];
    }
    const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    if (c > best.correlation) best = {c, shift};
  }
  return best;
}

// The samples from the first to the last whose magnitude passes `floor`.
inline std::vector<float> trimmed(const std::vector<float>& samples, float floor = 1e-3f) {
  std::size_t first = 0, last = samples.size();
  while (first < last && std::abs(samples[first]) <= floor) ++first;
  while (last > first && std::abs(samples[last - 1]) <= floor) --last;
  return {samples.begin() + static_cast<std::ptrdiff_t>(first), samples.begin() + static_cast<std::ptrdiff_t>(last)};
}

}  // namespace quintava::lnx_test
