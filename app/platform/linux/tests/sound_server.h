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
    auto bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(std::int16_t);
    while (left > 0) {
      pollfd ready{fd_, POLLOUT, 0};
      if (poll(&ready, 1, 30000) <= 0) return false;
      const ssize_t n = ::write(fd_, bytes, left);
      if (n < 0 && errno != EAGAIN) return false;
      if (n > 0) {
        bytes += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    return true;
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

// A sound server of the test's own, which the test may end and start again without disturbing the
// others: Debian's pulseaudio, as scripts/desktop-servers starts it, on a socket in `folder` and a
// session bus of its own, with the modules the test names. While it lives, the test process's clients go to it (PULSE_SERVER);
// the suite's server is theirs again afterwards.
class PrivateSoundServer {
 public:
  PrivateSoundServer(const std::filesystem::path& folder, std::vector<std::string> modules)
      : folder_(folder / "private-sound"), modules_(std::move(modules)) {
    std::filesystem::create_directories(folder_ / "runtime");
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

  // Starts the server (again) and waits until it answers; false when it does not within 30 s.
  bool start() {
    end();
    const std::string log = (folder_ / "server.log").string();
    // On a session bus of its own: the daemon takes a name there that the suite's server holds on
    // the suite's bus.
    std::vector<std::string> args = {"dbus-run-session", "--", "pulseaudio", "--daemonize=no", "--system=no", "-n", "--use-pid-file=no",
                                     "--exit-idle-time=-1", "--realtime=no", "--high-priority=no",
                                     "--disallow-exit", "--log-target=stderr", "--log-level=warn", "-L",
                                     "module-native-protocol-unix socket=" + (folder_ / "native").string() +
                                         " auth-anonymous=1"};
    for (const auto& module : modules_) {
      args.push_back("-L");
      args.push_back(module);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"PULSE_RUNTIME_PATH=" + (folder_ / "runtime").string(),
                                          "PULSE_STATE_PATH=" + (folder_ / "state").string()};
    std::vector<char*> env;
    for (auto& variable : variables) env.push_back(variable.data());
    for (char** at = environ; *at; ++at)
      if (!std::string_view(*at).starts_with("PULSE_RUNTIME_PATH=") && !std::string_view(*at).starts_with("PULSE_STATE_PATH="))
        env.push_back(*at);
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
      if (pactl("info")) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Ends the server at once, as a crash does (SIGKILL to its group: the server and its bus), and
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
  std::filesystem::path folder_;
  std::vector<std::string> modules_;
  std::optional<std::string> suite_server_;
  pid_t pid_ = -1;
};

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
