// What the real desktop costs, measured on a private X desktop of the benchmark's own (Xvfb, openbox,
// a session bus with a keyring for the API key; the sound server comes from scripts/desktop-servers):
//   scripts/desktop-servers build/default/bench/bench_desktop_cost
// Processor time and wake-ups are the scheduler's counts of every thread of the program and of the
// processes below it (WebKit's web and network processes); the machine's load average is reported
// beside them, since a loaded machine stretches every one.
//
// BM_IdleSettingsWindow: the settings window shown and focused (in its first seconds, as someone
//   uses it, and once left alone), shown behind another window, and hidden (closed), 8 to 30 s
//   each, and the same page in a bare WebKitGTK window beside it (the floor). Goals: shown and left
//   alone, under 2 % of a core and 60 wake-ups a second; hidden, under 0.1 % and one.
// BM_DictationCost: whole dictations (the talk keys held through XTest while 3 s of speech play into
//   the sound server's microphone, a loopback provider that answers at once, the paste, the bar
//   until it is hidden again) on the Linux desktop and, in turns with them, on the virtual desktop
//   (driven through its control surface); the processor time of each (each process's whole, the
//   threads that ended meanwhile included, such as a recording's capture thread), and their ratio
//   (goal: at most 3). After the last one, the Linux desktop's memory (goal: the program's and its web
//   processes' own memory under 100 MB after 40 dictations). Beside them, the time from the release of
//   the first talk key (as the benchmark sends it: XTest on the Linux desktop, the control surface on
//   the virtual one) to the transcription request's arrival at the provider, on each desktop, and its
//   difference to the virtual desktop's (goal: under 1 ms on a quiet machine): the stop of the
//   capture and its stream, the checks of the recording, the WAV and the request's sending. On the
//   Linux desktop the time is also split where the X server delivers the release (the benchmark's
//   own view of the raw key events, as the program's hook has them): "release_to_seen" (XTest, the
//   X server, and the benchmark's round trip) and "seen_to_request", which starts where the virtual
//   desktop's figure starts, at the keyboard's release inside the program.
//   QUINTAVA_COMPOSITOR names a compositing manager to run on the desktop throughout (for example
//   /usr/bin/xcompmgr): the figures where one blends the windows ("composited" says it ran).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

// cpp-httplib's names first: Xlib's macros (Success, None) would replace them.
#include "testing/fake_openai.h"
#include "testing/quintava_process.h"
#include "records/credentials.h"
#include "records/settings.h"
#include "testing/settings_test_support.h"
#include "testing/speech_samples.h"

#include "platform/linux/own_keys.h"
#include "platform/linux/x_keyboard.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "desktop_program.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using namespace desktop_bench;

double median(std::vector<double> list) {
  std::sort(list.begin(), list.end());
  return list.empty() ? 0 : list[list.size() / 2];
}

// ---- the idle settings window ----

// The figures of one window program: shown and focused in the first seconds (while its decoration
// moves), shown and focused once nobody has touched it for 20 s, shown behind a window of the
// benchmark's own, and (for the program) hidden by its close button.
std::optional<std::string> measure_idle(benchmark::State& state, const testing::XProbe& x, const std::string& name,
                                        const DesktopProgram& program, bool hide) {
  Window window = None;
  if (!poll_until([&] { return (window = shown_window_of(x, program.pid())) != None; }, 60s) ||
      !poll_until([&] { return colours_in(x, window) >= 24; }, 60s))
    return name + ": the window was not drawn within 60 s";
  const auto drawn = Clock::now();
  state.counters[name + "_was_focused"] = x.active_window() == window;
  std::this_thread::sleep_for(1s);
  measure_while(state.counters, name + "_in_use", program.pid(), [] { std::this_thread::sleep_for(8s); });
  std::this_thread::sleep_until(drawn + 20s);
  measure_while(state.counters, name + "_focused", program.pid(), [] { std::this_thread::sleep_for(20s); });
  const Window other = x.make_target(0, 0, 300, 200);
  std::this_thread::sleep_for(2s);
  state.counters[name + "_other_was_focused"] = x.active_window() == other;
  measure_while(state.counters, name + "_unfocused", program.pid(), [] { std::this_thread::sleep_for(20s); });
  XDestroyWindow(x.display(), other);
  XSync(x.display(), False);
  if (!hide) return std::nullopt;
  x.request_close(window);
  if (!poll_until([&] { return shown_window_of(x, program.pid()) == None; }, 20s))
    return name + ": the settings window did not hide";
  std::this_thread::sleep_for(5s);
  measure_while(state.counters, name + "_hidden", program.pid(), [] { std::this_thread::sleep_for(30s); });
  return std::nullopt;
}

void BM_IdleSettingsWindow(benchmark::State& state) {
  if (auto why = cannot_run()) return state.SkipWithError(why->c_str());
  testing::XProbe x;
  const double load_before = load_average();
  for (auto _ : state) {
    for (const auto& [name, path] : programs_compared()) {
      testing_support::TempDir root;
      DesktopProgram program(root.path(), {path});
      if (auto failed = measure_idle(state, x, name, program, true)) return state.SkipWithError(failed->c_str());
    }
    testing_support::TempDir root;
    DesktopProgram bare(root.path(), {QUINTAVA_BARE_WINDOW, QUINTAVA_SETTINGS_PAGE, "1060", "720",
                                      sandbox_runs() ? "--sandbox" : "--no-sandbox"});
    if (auto failed = measure_idle(state, x, "bare", bare, false)) return state.SkipWithError(failed->c_str());
  }
  state.counters["load_1min"] = (load_before + load_average()) / 2;
}
BENCHMARK(BM_IdleSettingsWindow)->Iterations(1)->Unit(benchmark::kSecond);

// ---- dictations on both desktops ----

// The settings of a user who dictates through a loopback provider, without the cues' sounds.
void write_settings(const std::filesystem::path& data_dir, const std::string& base_url) {
  Settings settings = default_settings();
  settings.provider = "custom";
  settings.baseUrl = base_url;
  settings.onboarded = true;
  settings.sounds = false;
  settings.talkMode = "hold";
  std::filesystem::create_directories(data_dir);
  testing_support::write_file(data_dir / "settings.json", serialize_settings_pretty(settings));
}

std::size_t history_size(const std::filesystem::path& data_dir) {
  const auto parsed = nlohmann::json::parse(testing_support::read_file(data_dir / "history.json"), nullptr, false);
  return parsed.is_array() ? parsed.size() : 0;
}

// What one dictation cost: the processor time of the program and of the processes below it.
// `ended_ms`: the part of threads that ended before the dictation's figures were taken (each
// recording's capture thread).
struct Spent {
  double all_ms = 0, program_ms = 0, web_ms = 0, ended_ms = 0;
  double release_to_request_ms = 0;
  std::optional<double> release_to_seen_ms;  // the Linux desktop's: when the X server delivered the release
};

// The benchmark's own view of the X keyboard: when the X server delivered the release of the first
// talk key (its raw events reach every client that asks for them, the program's hook among them).
class ReleaseWatcher {
 public:
  ReleaseWatcher() {
    thread_ = std::thread([this] {
      keyboard_.listen([this](const platform::KeyEvent& event) {
        if (event.code != 0x5B || event.kind != platform::KeyEvent::Kind::Release) return;
        const auto now = Clock::now();
        std::lock_guard guard(lock_);
        seen_ = now;
      });
    });
    keyboard_.wait_listening(10s);
  }
  ~ReleaseWatcher() {
    keyboard_.stop();
    thread_.join();
  }
  void forget() {
    std::lock_guard guard(lock_);
    seen_.reset();
  }
  std::optional<Clock::time_point> seen() {
    std::lock_guard guard(lock_);
    return seen_;
  }

 private:
  platform::lnx::XKeyboard keyboard_{std::make_shared<platform::lnx::OwnKeys>()};
  std::mutex lock_;
  std::optional<Clock::time_point> seen_;
  std::thread thread_;
};

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// When the first transcription request after the first `before` requests arrived; nothing without one.
std::optional<Clock::time_point> transcription_arrived(const testing::FakeOpenAi& provider, std::size_t before) {
  const auto requests = provider.requests();
  for (std::size_t i = before; i < requests.size(); ++i)
    if (requests[i].path.ends_with("/audio/transcriptions")) return requests[i].arrived;
  return std::nullopt;
}

// The program on the Linux desktop, its microphone the sound server's pipe source.
class DesktopDictation {
 public:
  DesktopDictation(const testing::XProbe& x, const std::filesystem::path& root, const std::string& path,
                   const testing::FakeOpenAi& provider, ReleaseWatcher& watcher,
                   const std::vector<std::int16_t>& speech48k)
      : x_(x), root_(root), provider_(provider), watcher_(watcher), speech_(speech48k) {
    write_settings(data_dir(), provider.base_url());
    program_.emplace(root_, std::vector<std::string>{path});
  }

  std::optional<std::string> ready() {
    const char* fifo = std::getenv("QUINTAVA_TEST_MICROPHONE_FIFO");
    if (!fifo) return std::string("no microphone: run it through scripts/desktop-servers");
    microphone_ = ::open(fifo, O_WRONLY | O_NONBLOCK);
    if (microphone_ < 0) return std::string("the microphone's pipe cannot be opened");
    // Without a tray host the settings window opens at start: the user closes it and dictates.
    Window settings = None;
    if (!poll_until([&] { return (settings = shown_window_of(x_, program_->pid())) != None; }, 60s))
      return std::string("the program showed no window");
    x_.request_close(settings);
    if (!poll_until([&] { return shown_window_of(x_, program_->pid()) == None; }, 20s))
      return std::string("the settings window did not hide");
    std::this_thread::sleep_for(2s);
    return std::nullopt;
  }
  ~DesktopDictation() {
    if (microphone_ >= 0) ::close(microphone_);
  }

  std::variant<Spent, std::string> dictate() {
    const std::size_t before = history_size(data_dir());
    const TreeSnapshot at_start = tree_snapshot(program_->pid());
    key(XK_Control_L, true);
    key(XK_Super_L, true);
    if (!speak()) return std::string("the microphone took no speech");
    std::this_thread::sleep_for(300ms);
    const std::size_t asked = provider_.requests().size();
    watcher_.forget();
    const auto released = Clock::now();
    key(XK_Super_L, false);
    key(XK_Control_L, false);
    if (!poll_until([&] { return history_size(data_dir()) > before; }, 30s))
      return "the dictation was not stored:\n" + testing_support::read_file(root_ / "quintava.err");
    const auto requested = transcription_arrived(provider_, asked);
    if (!requested) return std::string("no transcription request");
    const auto seen = watcher_.seen();
    if (!poll_until([&] { return shown_window_of(x_, program_->pid()) == None; }, 20s))
      return std::string("the bar was not hidden after the dictation");
    std::this_thread::sleep_for(500ms);
    const TreeCosts spent = spent_between(at_start, tree_snapshot(program_->pid()));
    return Spent{spent.all.cpu_seconds * 1000, spent.program.cpu_seconds * 1000, spent.web.cpu_seconds * 1000,
                 spent.ended_threads_seconds * 1000, ms_between(released, *requested),
                 seen ? std::optional<double>(ms_between(released, *seen)) : std::nullopt};
  }

  pid_t pid() const { return program_->pid(); }

 private:
  std::filesystem::path data_dir() const { return root_ / "config" / "Quintava" / "Quintava" / "config"; }

  void key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(x_.display(), XKeysymToKeycode(x_.display(), symbol), down, CurrentTime);
    XSync(x_.display(), False);
  }

  // Plays the speech into the pipe in real time, 20 ms at a time.
  bool speak() {
    constexpr std::size_t chunk = 48000 / 50;
    auto next = Clock::now();
    for (std::size_t at = 0; at < speech_.size(); at += chunk) {
      const std::size_t count = std::min(chunk, speech_.size() - at);
      auto bytes = reinterpret_cast<const char*>(speech_.data() + at);
      std::size_t left = count * sizeof(std::int16_t);
      while (left > 0) {
        pollfd ready{microphone_, POLLOUT, 0};
        if (::poll(&ready, 1, 10000) <= 0) return false;
        const ssize_t n = ::write(microphone_, bytes, left);
        if (n < 0 && errno != EAGAIN) return false;
        if (n > 0) {
          bytes += n;
          left -= static_cast<std::size_t>(n);
        }
      }
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
    return true;
  }

  const testing::XProbe& x_;
  std::filesystem::path root_;
  const testing::FakeOpenAi& provider_;
  ReleaseWatcher& watcher_;
  const std::vector<std::int16_t>& speech_;
  std::optional<DesktopProgram> program_;
  int microphone_ = -1;
};

// The program on the virtual desktop, driven through its control surface.
class VirtualDictation {
 public:
  VirtualDictation(const std::filesystem::path& root, const testing::FakeOpenAi& provider, std::filesystem::path wav)
      : where_{root}, provider_(provider), wav_(std::move(wav)) {
    write_settings(where_.data_dir(), provider.base_url());
    program_.emplace(where_, "virtual");
  }

  std::optional<std::string> ready() {
    if (!program_->wait_ready(60s)) return "the virtual desktop's program did not start: " + program_->err();
    if (!program_->control("POST", "/__control/desktop/focus",
                           {{"title", "Notes"}, {"exePath", "C:\\Apps\\notes.exe"}, {"description", "Notes"}}))
      return std::string("the virtual desktop's focus could not be set");
    std::this_thread::sleep_for(2s);
    return std::nullopt;
  }

  std::variant<Spent, std::string> dictate() {
    const std::size_t before = history_size(where_.data_dir());
    const TreeSnapshot at_start = tree_snapshot(program_->pid());
    for (const char* key : {"ControlLeft", "MetaLeft"})
      if (!program_->control("POST", "/__control/keys/press", {{"key", key}})) return std::string("press failed");
    if (!program_->control("POST", "/__control/audio/microphone", {{"wav", wav_.string()}}))
      return std::string("the virtual microphone took no speech");
    std::this_thread::sleep_for(3300ms);
    const std::size_t asked = provider_.requests().size();
    std::optional<Clock::time_point> released;  // the first key's release, by the control surface's clock
    for (const char* key : {"MetaLeft", "ControlLeft"}) {
      auto answer = program_->control("POST", "/__control/keys/release", {{"key", key}});
      if (!answer) return std::string("release failed");
      if (!released && answer->contains("at"))
        released = Clock::time_point(std::chrono::microseconds((*answer)["at"].get<std::int64_t>()));
    }
    if (!poll_until([&] { return history_size(where_.data_dir()) > before; }, 30s))
      return "the virtual dictation was not stored:\n" + program_->err();
    const auto requested = transcription_arrived(provider_, asked);
    if (!released || !requested) return std::string("no release time or no transcription request");
    // No page runs here to hide the bar: the time its message stands and the page's wait after it.
    std::this_thread::sleep_for(1800ms + 250ms);
    std::this_thread::sleep_for(500ms);
    const TreeCosts spent = spent_between(at_start, tree_snapshot(program_->pid()));
    return Spent{spent.all.cpu_seconds * 1000, spent.program.cpu_seconds * 1000, spent.web.cpu_seconds * 1000,
                 spent.ended_threads_seconds * 1000, ms_between(*released, *requested), std::nullopt};
  }

 private:
  testing::Installation where_;
  const testing::FakeOpenAi& provider_;
  std::filesystem::path wav_;
  std::optional<testing::Program> program_;
};

void BM_DictationCost(benchmark::State& state) {
  if (auto why = cannot_run()) return state.SkipWithError(why->c_str());
  testing_support::TempDir root;
  if (auto failed = testing::start_private_keyring(root.path() / "keyring")) return state.SkipWithError(failed->c_str());
  if (auto error = store_api_key("custom", "sk-bench")) return state.SkipWithError(("no credential store: " + *error).c_str());
  const std::string heard = "Please put the meeting on Thursday afternoon, and send the notes.";
  testing::FakeOpenAi provider{testing::KeepAlive{1000, 60}};
  provider.respond("/audio/transcriptions", [heard](const testing::RecordedRequest&) {
    return testing::ScriptedReply{200, nlohmann::json{{"text", heard}, {"language", "en"}}.dump()};
  });
  provider.respond("/chat/completions",
                   [heard](const testing::RecordedRequest&) { return testing::ScriptedReply{200, testing::chat_reply(heard)}; });
  // The speech: 16 kHz WAV for the virtual microphone, 48 kHz 16-bit samples for the sound server's.
  std::filesystem::create_directories(root.path() / "speech");
  if (testing::speech_samples(root.path() / "speech", heard).empty())
    return state.SkipWithError("espeak-ng and sox are needed for the speech sample");
  const auto wav = root.path() / "speech" / "speech.wav";
  const auto raw = root.path() / "speech" / "speech48k.s16";
  if (std::system(("sox '" + wav.string() + "' -r 48000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "'").c_str()) != 0)
    return state.SkipWithError("sox could not convert the speech");
  std::vector<std::int16_t> speech48k;
  {
    std::ifstream in(raw, std::ios::binary);
    std::int16_t sample;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) speech48k.push_back(sample);
  }

  testing::XProbe x;
  std::optional<DesktopProgram> compositor;
  if (const char* command = std::getenv("QUINTAVA_COMPOSITOR"); command && *command) {
    compositor.emplace(root.path() / "compositor", std::vector<std::string>{command});
    const Atom owner = XInternAtom(x.display(), "_NET_WM_CM_S0", False);
    if (!poll_until([&] { return XGetSelectionOwner(x.display(), owner) != None; }, 20s))
      return state.SkipWithError("the compositing manager did not start");
  }
  state.counters["composited"] = compositor.has_value();
  // Each program build on the Linux desktop (and the baseline's), and the virtual desktop's.
  ReleaseWatcher watcher;
  std::vector<std::pair<std::string, std::unique_ptr<DesktopDictation>>> desktops;
  for (const auto& [name, path] : programs_compared())
    desktops.emplace_back(name,
                          std::make_unique<DesktopDictation>(x, root.path() / name, path, provider, watcher, speech48k));
  VirtualDictation simulated(root.path() / "virtual", provider, wav);
  for (auto& [name, desktop] : desktops)
    if (auto failed = desktop->ready()) return state.SkipWithError((name + ": " + *failed).c_str());
  if (auto failed = simulated.ready()) return state.SkipWithError(failed->c_str());
  const double load_before = load_average();
  std::map<std::string, std::vector<double>> spent;  // "<name>_cpu_ms" etc.: one figure per dictation
  int round = 0;
  for (auto _ : state) {
    // One dictation on each, in turns first.
    const std::size_t turns = desktops.size() + 1;
    for (std::size_t turn = 0; turn < turns; ++turn) {
      const std::size_t which = (turn + static_cast<std::size_t>(round)) % turns;
      const bool virtual_one = which == desktops.size();
      const std::string name = virtual_one ? "virtual" : desktops[which].first;
      auto result = virtual_one ? simulated.dictate() : desktops[which].second->dictate();
      if (auto* failed = std::get_if<std::string>(&result)) return state.SkipWithError((name + ": " + *failed).c_str());
      const Spent& s = std::get<Spent>(result);
      spent[name + "_cpu_ms"].push_back(s.all_ms);
      spent[name + "_ended_threads_cpu_ms"].push_back(s.ended_ms);
      spent[name + "_release_to_request_ms"].push_back(s.release_to_request_ms);
      if (s.release_to_seen_ms) {
        spent[name + "_release_to_seen_ms"].push_back(*s.release_to_seen_ms);
        spent[name + "_seen_to_request_ms"].push_back(s.release_to_request_ms - *s.release_to_seen_ms);
      }
      if (!virtual_one) {
        spent[name + "_program_cpu_ms"].push_back(s.program_ms);
        spent[name + "_web_cpu_ms"].push_back(s.web_ms);
      }
    }
    ++round;
  }
  for (const auto& [name, figures] : spent) state.counters[name] = median(figures);
  for (const auto& [name, desktop] : desktops) {
    state.counters[name + "_over_virtual"] = median(spent[name + "_cpu_ms"]) / median(spent["virtual_cpu_ms"]);
    state.counters[name + "_release_to_request_minus_virtual_ms"] =
        median(spent[name + "_release_to_request_ms"]) - median(spent["virtual_release_to_request_ms"]);
    state.counters[name + "_seen_to_request_minus_virtual_ms"] =
        median(spent[name + "_seen_to_request_ms"]) - median(spent["virtual_release_to_request_ms"]);
    const Memory memory = memory_of(desktop->pid());
    state.counters[name + "_own_mb"] = memory.program_anon_mb + memory.web_anon_mb;
    state.counters[name + "_rss_mb"] = memory.rss_mb;
    state.counters[name + "_pss_mb"] = memory.pss_mb;
    state.counters[name + "_program_anon_mb"] = memory.program_anon_mb;
    state.counters[name + "_web_anon_mb"] = memory.web_anon_mb;
  }
  state.counters["load_1min"] = (load_before + load_average()) / 2;
}
BENCHMARK(BM_DictationCost)->Iterations(40)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quintava
