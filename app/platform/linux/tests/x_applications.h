#pragma once
// Real applications from Debian on the test display, started by a test as the user would start them
// (Mousepad for GTK, FeatherPad for Qt, Chromium, xterm, xfce4-terminal), and the dictation on the
// X display with them: the X keyboard, key output, clipboard, primary selection and focused window,
// a virtual microphone playing speech, and a loopback provider.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/unicode.h"
#include "platform/linux/tests/x_dictation_fixture.h"
#include "platform/linux/x_clipboard.h"
#include "platform/linux/x_foreground.h"
#include "platform/linux/x_primary.h"
#include "testing/fake_openai.h"
#include "testing/gate.h"

namespace quintava::platform::lnx {

// A program with a window, ended when dropped.
class Application {
 public:
  // `window_class` is the class part of its windows' WM_CLASS (case ignored).
  Application(std::vector<std::string> argv, std::string window_class)
      : name_(argv.front()), window_class_(std::move(window_class)), child_(argv) {
    child_.close_input();
  }

  // Why the application cannot run here: it is not installed, or it ended on its own. Nothing while
  // it runs.
  std::optional<std::string> cannot_run() {
    auto status = child_.wait(std::chrono::milliseconds(0));
    if (!status) return std::nullopt;
    if (*status == 127) return name_ + " is not installed (scripts/bootstrap installs it)";
    return name_ + " ended at its start with status " + std::to_string(*status);
  }

  // Waits until a window of the application has the focus, activating it as a click would; false
  // when the application ended or no window came within the limit.
  bool wait_focused(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    auto x = std::get<std::unique_ptr<XConnection>>(XConnection::open());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && !cannot_run()) {
      if (auto active = active_window(*x); active && has_class(*x, *active)) {
        window_ = *active;
        return true;
      }
      auto found = testing::run({"xdotool", "search", "--onlyvisible", "--class", window_class_});
      std::istringstream ids(found.output);
      std::string id;
      while (ids >> id) testing::run({"xdotool", "windowactivate", id});
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  std::uint32_t window() const { return window_; }

 private:
  static std::optional<std::uint32_t> active_window(XConnection& x) {
    auto active = x.property(x.root(), x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || active->data.size() < 4) return std::nullopt;
    std::uint32_t window = 0;
    std::memcpy(&window, active->data.data(), sizeof window);
    if (window == 0) return std::nullopt;
    return window;
  }
  bool has_class(XConnection& x, std::uint32_t window) {
    auto property = x.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    return property && equal_ignoring_ascii_case(window_class_of(*property).name, window_class_);
  }

  std::string name_;
  std::string window_class_;
  testing::Child child_;
  std::uint32_t window_ = 0;
};

// Starts the application and waits for its window's focus; skips the test when the application
// cannot run here, and fails it when it runs but shows no window.
#define START_APPLICATION(app)                                        \
  do {                                                                \
    if (!(app).wait_focused()) {                                      \
      if (auto why = (app).cannot_run()) GTEST_SKIP() << *why;        \
      FAIL() << "no window of the application took the focus";       \
    }                                                                 \
  } while (false)

// The text of the focused editor, as it copies it: everything selected and copied with the keys.
inline std::string editor_text() {
  testing::XclipOwner marker("(nothing copied yet)");
  EXPECT_TRUE(testing::wait_until([] { return testing::xclip_read() == "(nothing copied yet)"; }, std::chrono::seconds(20)));
  testing::xdotool({"key", "ctrl+a"});
  testing::xdotool({"key", "ctrl+c"});
  std::optional<std::string> copied;
  EXPECT_TRUE(testing::wait_until(
      [&] {
        copied = testing::xclip_read();
        return copied && *copied != "(nothing copied yet)";
      },
      std::chrono::seconds(20)));
  return copied.value_or("");
}

// Puts the caret at the start of the editor's text and selects its first line.
inline void select_first_line() {
  testing::xdotool({"key", "ctrl+Home"});
  testing::xdotool({"key", "shift+End"});
}

// The dictation with the real applications: the talk keys (xdotool), the X desktop's output
// services on real sleeps, a virtual microphone that plays speech and a loopback provider.
class XApplicationsTest : public XDictationTest {
 protected:
  void prepare() override {
    current().clipboard = std::make_shared<XClipboard>();
    current().primary = std::make_shared<XPrimarySelection>();
    current().foreground = std::make_shared<XForeground>();
    current().clock = std::make_shared<RealSleeps>(clock_);
    if (!use_cloud(provider_.base_url())) GTEST_SKIP() << "no credential store: scripts/test runs one";
    settings_->with([](Settings& s) { s.talkMode = "hold"; });
  }

  // The provider hears `heard`; its chat model answers `answer` (the clean-up, or a command's result).
  void provider_answers(const std::string& heard, std::optional<std::string> answer = std::nullopt) {
    provider_.script("/audio/transcriptions", {{200, nlohmann::json{{"text", heard}}.dump()}});
    if (answer) provider_.script("/chat/completions", {{200, testing::chat_reply(*answer)}});
  }

  // The talk keys held (with Alt first for a command) while the microphone plays the speech, then
  // let go; waits until the dictation is finished and the bar hidden.
  Lines dictate(bool command = false) {
    log_->clear();
    microphone_->feed(speech());
    const std::vector<std::string> alt = command ? std::vector<std::string>{"Alt_L"} : std::vector<std::string>{};
    talk_keys(true, alt);
    EXPECT_TRUE(microphone_->wait_until_drained(std::chrono::seconds(20)));
    clock_->advance(std::chrono::seconds(3));
    talk_keys(false, alt);
    EXPECT_TRUE(testing::wait_until([&] { return !processing(); }, std::chrono::seconds(60)));
    return story_when_hidden();
  }

  // The provider hears `heard` once the test opens `transcription_held_` (the talk keys are let go
  // first); the chat model repeats it.
  void provider_answers_when_let_go(const std::string& heard) {
    provider_.respond("/audio/transcriptions", [this, heard](const testing::RecordedRequest&) {
      transcription_held_.wait();
      return testing::ScriptedReply{200, nlohmann::json{{"text", heard}}.dump()};
    });
    provider_.script("/chat/completions", {{200, testing::chat_reply(heard)}});
  }

  // The talk keys held while the microphone plays the speech, then let go; returns once the
  // provider holds the transcription request.
  void speak_and_let_go() {
    log_->clear();
    microphone_->feed(speech());
    talk_keys(true);
    ASSERT_TRUE(microphone_->wait_until_drained(std::chrono::seconds(20)));
    clock_->advance(std::chrono::seconds(3));
    talk_keys(false);
    transcription_held_.wait_arrived();
  }

  // The chat requests' user texts, in order.
  std::vector<std::string> chat_texts() { return testing::chat_user_texts(provider_); }

  testing::Gate transcription_held_;  // outlives the provider, whose handler may wait on it
  testing::FakeOpenAi provider_;
};

// A shell in a terminal that reads lines with readline and writes each to a file of its own
// (line1, line2...), so that the test reads back what arrived at the prompt. Ctrl+V there is
// readline's quoted insert: a stray one would swallow the Return that ends the line.
class PromptLines {
 public:
  // The shell first prints `banner` on the terminal's first line.
  explicit PromptLines(const std::string& banner = "") {
    std::ofstream(folder_.path() / "prompt.sh")
        << "printf '%s\\n' '" << banner << "'\nn=0\nwhile IFS= read -e -r line; do n=$((n+1)); printf '%s' \"$line\" > \"" << folder_.path().string()
        << "/line$n.tmp\"; mv \"" << folder_.path().string() << "/line$n.tmp\" \"" << folder_.path().string()
        << "/line$n\"; done\n";
  }
  // The shell's command line.
  std::vector<std::string> shell() const {
    return {"bash", "--norc", "--noprofile", (folder_.path() / "prompt.sh").string()};
  }
  // The `n`th line the shell read; nothing when it has not come within the limit.
  std::optional<std::string> line(int n) {
    const auto path = folder_.path() / ("line" + std::to_string(n));
    if (!testing::wait_until([&] { return std::filesystem::exists(path); }, std::chrono::seconds(20))) return std::nullopt;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  testing_support::TempDir folder_;
};

}  // namespace quintava::platform::lnx
