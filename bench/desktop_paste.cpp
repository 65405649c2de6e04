// The program's own time on the real X desktop from the release of the talk keys to the paste
// keystroke: the raw key event of the release reaches the hook, the controller stops the capture of a
// 3 s recording of real speech, the finishing task sends it to a loopback provider that answers at
// once (recognition itself takes no time here), cleans the text up with the chat model (which answers
// as fast), reads the user's clipboard from another application (xclip), puts the text on the
// clipboard and presses Ctrl+V through XTest. The recording bar shows throughout, drawn by its own
// thread in its window of the desktop's page host, which runs in the process on a thread of its own
// as the program's event loop (with QUINTAVA_BAR_UNDRAWN set, the bar's states are only noted and
// nothing draws them: what the bar adds). Timed from the moment this benchmark, acting as the user
// through XTest, sends the release of the first talk key (the second follows at once), to the moment
// a listener of its own sees the V go down. The text goes into a real GTK text view (the desktop
// tests' text application), which holds the focus: a paste goes only to the window focused at the
// release. The fixed wait before the paste (40 ms, an allowance for slow applications) is left out:
// the program's clock sleeps no time. Counters: the parts of the time (the X server, the hook and
// controller to "processing", the finishing task to the transcription request, on to the chat
// model's request, and to the paste) and the whole process's processor time per dictation. Needs an
// X display with a window manager: run it through
// `scripts/desktop-servers build/default/bench/bench_desktop_paste`.
// Both benchmarks use one program (two would both answer the talk keys), and every wait is bounded:
// a step that does not happen within 20 s ends the benchmark with its reason.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <variant>

#include "dictation/controller.h"
#include "dictation/output.h"
#include "pages/config.h"
#include "pages/events.h"
#include "pages/page_table.h"
#include "platform/credentials.h"
#include "platform/linux/gtk_host.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/own_keys.h"
#include "platform/linux/x_connection.h"
#include "platform/linux/x_keyboard.h"
#include "platform/linux/x_keymap.h"
#include "platform/platform.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/manual_clock.h"
#include "records/credentials.h"
#include "testing/fake_openai.h"
#include "testing/speech_samples.h"
#include "testing/test_microphone.h"

namespace {

using namespace quintava;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class MemoryCredentials : public platform::Credentials {
 public:
  platform::CredentialRead read(std::string_view service, std::string_view name) override {
    std::lock_guard guard(lock_);
    auto found = entries_.find(std::string(service) + "/" + std::string(name));
    return {found == entries_.end() ? std::nullopt : std::optional(found->second), ""};
  }
  std::optional<std::string> store(std::string_view service, std::string_view name, std::string_view secret) override {
    std::lock_guard guard(lock_);
    entries_[std::string(service) + "/" + std::string(name)] = secret;
    return std::nullopt;
  }
  std::optional<std::string> remove(std::string_view service, std::string_view name) override {
    std::lock_guard guard(lock_);
    entries_.erase(std::string(service) + "/" + std::string(name));
    return std::nullopt;
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::string> entries_;
};

// The desktop's recording bar, noting when it is given "processing" and when "hidden" after a
// dictation.
class BarWatch : public platform::RecordingBar {
 public:
  explicit BarWatch(std::shared_ptr<platform::RecordingBar> bar) : bar_(std::move(bar)) {}
  bool show() override { return bar_ && bar_->show(); }
  void place(std::optional<platform::PillPlace> at) override {
    if (bar_) bar_->place(at);
  }
  void hide() override {
    if (bar_) bar_->hide();
  }
  bool update(const platform::PillState& state) override {
    const bool taken = !bar_ || bar_->update(state);
    std::lock_guard guard(lock_);
    if (state.phase == platform::PillPhase::processing) processing_at = Clock::now();
    if (state.phase != platform::PillPhase::hidden) return taken;
    ++hidden_;
    changed_.notify_all();
    return taken;
  }
  Clock::time_point processing_at;
  bool wait_hidden(int count, Clock::duration limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return hidden_ >= count; });
  }

 private:
  std::shared_ptr<platform::RecordingBar> bar_;
  std::mutex lock_;
  std::condition_variable changed_;
  int hidden_ = 0;
};

// The desktop's page host with its windows, the recording bar's among them, on a thread of its own
// that runs its event loop until the process ends. The loop ends before anything of the process is
// torn down: the exit handler is registered once the host runs, so it runs before the destructors of
// what the host's start made.
std::shared_ptr<platform::lnx::GtkHost> start_desktop_host() {
  struct Loop {
    std::shared_ptr<platform::lnx::GtkHost> host;
    std::thread thread;
  };
  static Loop* loop = new Loop;
  std::promise<std::shared_ptr<platform::lnx::GtkHost>> started;
  auto host = started.get_future();
  loop->thread = std::thread([started = std::move(started)]() mutable {
    auto made = platform::lnx::GtkHost::start(page_host_setup(build_app_context(embedded_pages())));
    auto* running = std::get_if<std::shared_ptr<platform::lnx::GtkHost>>(&made);
    auto kept = running ? *running : nullptr;
    started.set_value(kept);
    if (kept) kept->run();
  });
  loop->host = host.get();
  std::atexit([] {
    if (loop->host) loop->host->exit(0);
    loop->thread.join();
  });
  return loop->host;
}

// The user's hands: keys pressed and released through XTest on a connection of the benchmark's own.
class User {
 public:
  User() {
    x_ = std::move(std::get<std::unique_ptr<platform::lnx::XConnection>>(platform::lnx::XConnection::open()));
    keymap_ = std::move(std::get<std::unique_ptr<platform::lnx::KeyMap>>(platform::lnx::KeyMap::load(*x_)));
  }
  void key(xkb_keysym_t keysym, bool press) {
    const auto keycode = static_cast<std::uint8_t>(*keymap_->keycode_of(keysym));
    xcb_test_fake_input(x_->get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    xcb_flush(x_->get());
  }

 private:
  std::unique_ptr<platform::lnx::XConnection> x_;
  std::unique_ptr<platform::lnx::KeyMap> keymap_;
};

// The window the text goes into: the desktop tests' GTK text application, started with the focus.
// Its reports are read (and dropped) as they come, and its text is emptied before each paste, so its
// output never fills.
class TextField {
 public:
  TextField() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
#ifdef QUINTAVA_TEXT_FIELD  // built with the Linux desktop's tests
      ::execl(QUINTAVA_TEXT_FIELD, QUINTAVA_TEXT_FIELD, nullptr);
#endif
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    reader_ = std::thread([this, out = out[0]] { read_reports(out); });
  }
  ~TextField() {
    if (in_ >= 0) ::close(in_);  // the application ends when its input ends
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (reader_.joinable()) reader_.join();
  }

  // Waits until its window has the focus; false when it did not within `limit`.
  bool wait_focused(Clock::duration limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return focused_; });
  }
  void empty() { send({{"op", "set"}, {"text", ""}}); }

 private:
  void send(const nlohmann::json& op) {
    const std::string line = op.dump() + "\n";
    if (in_ >= 0 && ::write(in_, line.data(), line.size()) < 0) return;
  }
  void read_reports(int out) {
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const auto report = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
        if (!report.is_object() || !report.contains("ready")) continue;
        std::lock_guard guard(lock_);
        focused_ = true;
        changed_.notify_all();
      }
    }
    ::close(out);
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool focused_ = false;
};

struct Desk {
  Desk() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quintava-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    speech = testing::speech_samples(root, "Please put the meeting on Thursday afternoon, and send the notes.");
    const std::string heard = "Please put the meeting on Thursday afternoon, and send the notes.";
    provider.respond("/audio/transcriptions", [this, heard](const testing::RecordedRequest&) {
      note_request(transcription_at);
      return testing::ScriptedReply{200, nlohmann::json{{"text", heard}}.dump()};
    });
    provider.respond("/chat/completions", [this, heard](const testing::RecordedRequest&) {
      note_request(chat_at);
      return testing::ScriptedReply{200, testing::chat_reply(heard)};
    });

    auto& p = platform::current();
    platform::lnx::serve_session_services(p);
    drawn = !std::getenv("QUINTAVA_BAR_UNDRAWN");
    if (drawn) host = start_desktop_host();
    bar = std::make_shared<BarWatch>(host ? host->recording_bar() : nullptr);
    p.recording_bar = bar;
    p.clock = clock;
    p.credentials = std::make_shared<MemoryCredentials>();
    microphone = testing::add_test_microphone(*audio, "Bench microphone");
    p.audio = audio;
    store_api_key("custom", "sk-bench");

    auto settings = make_shared_guarded(Settings{});
    settings->with([&](Settings& s) {
      s.sounds = false;
      s.provider = "custom";
      s.baseUrl = provider.base_url();
    });
    state = init_dictation(host, settings);
    auto hotkey = make_shared_guarded(HotkeyState{{"ControlLeft", "MetaLeft"}, false});
    auto [sender, receiver] = make_channel<HotkeyEvent>();
    hook = std::thread([keyboard = p.keyboard, hotkey, sender] { run_keyboard_hook(*keyboard, hotkey, sender); });
    controller = std::thread([this, receiver = std::move(receiver), sender]() mutable {
      dictation_controller(state, receiver, sender, {{}, stop.get_token()});
    });
    // The benchmark's own view of the keyboard: every key, and when the paste's V goes down.
    watcher_thread = std::thread([this] {
      watcher.listen([this](const platform::KeyEvent& event) {
        const auto now = Clock::now();
        std::lock_guard guard(lock);
        if (event.code == 0x5B && event.kind == platform::KeyEvent::Kind::Release) release_seen_at = now;
        if (event.code != 0x56 || event.kind != platform::KeyEvent::Kind::Press) return;
        pasted_at = now;
        changed.notify_all();
      });
    });
    watcher.wait_listening(10s);
    static_cast<platform::lnx::XKeyboard&>(*p.keyboard).wait_listening(10s);
    field_focused = field.wait_focused(kLimit);
  }

  // The provider took a request now (the first of its kind in the dictation).
  void note_request(std::optional<Clock::time_point>& at) {
    std::lock_guard guard(lock);
    if (!at) at = Clock::now();
  }

  // Why no dictation can be timed here; nothing when every part is ready.
  std::optional<std::string> not_ready() const {
    if (drawn && !host) return std::string("the desktop's page host did not start");
    if (!field_focused) return std::string("the text application did not take the focus");
    return std::nullopt;
  }

  // One dictation; answers the time from the release to the paste keystroke, or why it did not
  // come within a generous limit.
  std::variant<Clock::duration, std::string> dictate() {
    if (auto failed = give_user_clipboard()) return *failed;
    field.empty();
    microphone->feed(speech);
    user.key(XKB_KEY_Control_L, true);
    user.key(XKB_KEY_Super_L, true);
    if (!poll_until([&] { return state.recording->with([](const std::optional<Recording>& slot) { return slot.has_value(); }); }))
      return std::string("the talk keys started no recording");
    if (!microphone->wait_until_drained(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)))
      return std::string("the recording did not take the speech");
    clock->advance(1s);
    {
      std::lock_guard guard(lock);
      pasted_at.reset();
      transcription_at.reset();
      chat_at.reset();
    }
    // The user lets go of both talk keys, one after the other: a paste waits while a modifier is
    // held (up to a second, the user's time, not the program's).
    const auto released = Clock::now();
    user.key(XKB_KEY_Super_L, false);
    user.key(XKB_KEY_Control_L, false);
    std::unique_lock guard(lock);
    const bool pasted = changed.wait_for(guard, kLimit, [&] { return pasted_at.has_value(); });
    const auto paste_time = pasted_at.value_or(Clock::now());
    const auto release_seen = release_seen_at;
    const auto transcription = transcription_at, chat = chat_at;
    guard.unlock();
    if (!pasted) return std::string("no paste keystroke after the release");
    if (!bar->wait_hidden(++dictations, kLimit))  // the rest of the finishing task, untimed
      return std::string("the bar was not hidden after the dictation");
    to_hook += release_seen - released;
    to_processing += bar->processing_at - release_seen;
    to_paste += paste_time - bar->processing_at;
    if (!transcription) return std::string("the provider was asked for no transcription");
    to_request += *transcription - bar->processing_at;
    if (chat) {
      to_chat += *chat - *transcription;
      ++chats;
    }
    return paste_time - released;
  }

  // The paste alone: the user's clipboard read from xclip, the text put on the clipboard, Ctrl+V
  // through XTest; answers the time from the call to the V going down, or why it did not come.
  std::variant<Clock::duration, std::string> paste_once() {
    if (auto failed = give_user_clipboard()) return *failed;
    field.empty();
    const auto target = focused_target();
    {
      std::lock_guard guard(lock);
      pasted_at.reset();
    }
    const auto start = Clock::now();
    if (auto error = paste_text("Please put the meeting on Thursday afternoon. ", target)) return "the paste failed: " + *error;
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, kLimit, [&] { return pasted_at.has_value(); }))
      return std::string("the paste sent no V that the X server passed on");
    return *pasted_at - start;
  }

  // The user's clipboard, held by another application (xclip, which ends when it loses it).
  std::optional<std::string> give_user_clipboard() {
    if (std::system("printf %s 'the user clip' | xclip -selection clipboard -i") != 0)
      return std::string("xclip could not take the clipboard");
    if (!poll_until([] { return platform::current().clipboard->read_text() == "the user clip"; }))
      return std::string("the program could not read xclip's clipboard");
    return std::nullopt;
  }

  // Polls `done` every millisecond; false once kLimit has passed.
  static bool poll_until(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kLimit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // A step that has not happened after this long never will: the benchmark stops and says which.
  static constexpr Clock::duration kLimit = 20s;

  std::filesystem::path root;
  std::vector<float> speech;
  testing::FakeOpenAi provider;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::virt::VirtualAudioSystem> audio = std::make_shared<platform::virt::VirtualAudioSystem>();
  std::shared_ptr<platform::virt::VirtualAudioDevice> microphone;
  bool drawn = true;  // the bar is drawn in its window
  std::shared_ptr<platform::lnx::GtkHost> host;
  std::shared_ptr<BarWatch> bar;
  DictationState state;
  std::stop_source stop;
  std::thread hook, controller, watcher_thread;
  platform::lnx::XKeyboard watcher{std::make_shared<platform::lnx::OwnKeys>()};
  User user;
  TextField field;
  bool field_focused = false;
  std::mutex lock;
  std::condition_variable changed;
  std::optional<Clock::time_point> pasted_at, transcription_at, chat_at;
  Clock::time_point release_seen_at;
  // The parts of the time, summed over the dictations: the release's way through the X server to a
  // listener, the hook and controller to "processing", the finishing task to the V of the paste.
  Clock::duration to_hook{}, to_processing{}, to_paste{};
  // The finishing task's parts: "processing" to the provider's taking the transcription request,
  // and on to its taking the chat model's (in the dictations that asked it).
  Clock::duration to_request{}, to_chat{};
  int dictations = 0, chats = 0;
};

// The one program of the run, as in the real one: every benchmark dictates with it.
Desk& desk() {
  static Desk* desk = new Desk;
  return *desk;
}

// The processor time the process has used so far, its ended threads' included.
Clock::duration process_cpu() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  auto time = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return std::chrono::duration_cast<Clock::duration>(time(used.ru_utime) + time(used.ru_stime));
}

// Runs the benchmark's iterations with `step` timed by hand; the first step that fails ends it with
// its reason.
template <typename Step>
void run_timed(benchmark::State& state, Step step) {
  for (auto _ : state) {
    auto took = step();
    if (auto* failed = std::get_if<std::string>(&took)) return state.SkipWithError(failed->c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::get<Clock::duration>(took)).count());
  }
}

void BM_ReleaseToPasteKeystroke(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no X display: run through scripts/desktop-servers");
  Desk& d = desk();
  if (auto why = d.not_ready()) return state.SkipWithError(why->c_str());
  d.to_hook = d.to_processing = d.to_paste = d.to_request = d.to_chat = {};
  d.chats = 0;
  const auto cpu_before = process_cpu();
  run_timed(state, [&] { return d.dictate(); });
  if (state.error_occurred()) return;
  auto ms = [&](Clock::duration sum) {
    return std::chrono::duration<double, std::milli>(sum).count() / static_cast<double>(state.iterations());
  };
  state.counters["x_server_ms"] = ms(d.to_hook);
  state.counters["to_processing_ms"] = ms(d.to_processing);
  state.counters["finish_to_paste_ms"] = ms(d.to_paste);
  state.counters["finish_to_request_ms"] = ms(d.to_request);
  state.counters["chats"] = d.chats;
  if (d.chats) state.counters["request_to_chat_ms"] = ms(d.to_chat) * state.iterations() / d.chats;
  // The whole process's processor time per dictation, from the talk keys to the hidden bar and on
  // to the next: the program's threads, the bar's and the event loop's, and the benchmark's own
  // (its X listener, the user's keys).
  state.counters["process_cpu_ms"] = ms(process_cpu() - cpu_before);
  state.counters["bar_drawn"] = d.drawn;
}
void BM_PasteAlone(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no X display: run through scripts/desktop-servers");
  Desk& d = desk();
  if (auto why = d.not_ready()) return state.SkipWithError(why->c_str());
  run_timed(state, [&] { return d.paste_once(); });
}
BENCHMARK(BM_PasteAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK(BM_ReleaseToPasteKeystroke)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
