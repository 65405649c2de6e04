#pragma once
// The X desktop of the tests (scripts/desktop-servers starts Xvfb with openbox): child programs that
// act on it as the user would (xdotool, xclip), and the test text application.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/x_connection.h"

namespace quintava::testing {

using namespace std::chrono_literals;

// Why the X desktop tests cannot run here; nothing when they can.
inline std::optional<std::string> no_x_desktop() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no X display: scripts/test starts one (scripts/desktop-servers)";
  auto opened = platform::lnx::XConnection::open();
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  return std::nullopt;
}

#define SKIP_WITHOUT_X_DESKTOP()                                                      \
  do {                                                                                \
    if (auto why = ::quintava::testing::no_x_desktop()) GTEST_SKIP() << *why;         \
  } while (false)

// A child program with pipes to its standard input and from its standard output; ended when dropped.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    close_input();
    if (pid_ > 0 && !wait(0ms)) {
      ::kill(pid_, SIGTERM);
      if (!wait(5s)) {
        ::kill(pid_, SIGKILL);
        wait(5s);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int output() const { return out_; }
  void write(std::string_view text) {
    while (!text.empty() && in_ >= 0) {
      auto n = ::write(in_, text.data(), text.size());
      if (n <= 0) break;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The exit status once the child has ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return status_;
  }
  // Everything the child writes until it closes its output.
  std::string read_all() {
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    return all;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::optional<int> status_;
};

struct RunResult {
  int status = -1;
  std::string output;
};

// Runs a program to its end, with `input` on its standard input.
inline RunResult run(const std::vector<std::string>& argv, std::string_view input = {}) {
  Child child(argv);
  child.write(input);
  child.close_input();
  RunResult result;
  result.output = child.read_all();
  result.status = child.wait(60s).value_or(-1);
  return result;
}

// xdotool, acting as the user; the test fails when it does.
inline void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(run(argv).status, 0) << "xdotool " << (args.empty() ? "" : args[0]);
}

// The CLIPBOARD's content in a target, as xclip reads it; nothing when xclip finds none.
inline std::optional<std::string> xclip_read(const std::string& target = "UTF8_STRING") {
  auto result = run({"xclip", "-selection", "clipboard", "-o", "-t", target});
  if (result.status != 0) return std::nullopt;
  return result.output;
}

// xclip as another application that owns the CLIPBOARD with `content` in `target`, until another
// owner takes it or the test drops it.
class XclipOwner {
 public:
  explicit XclipOwner(std::string_view content, const std::string& target = "UTF8_STRING")
      : child_({"xclip", "-selection", "clipboard", "-i", "-quiet", "-t", target}) {
    child_.write(content);
    child_.close_input();
  }
  pid_t pid() const { return child_.pid(); }
  bool ended(std::chrono::milliseconds limit) { return child_.wait(limit).has_value(); }

 private:
  Child child_;
};

// The test text application (a GTK text view), steered through its standard input; see
// text_field/text_field.cpp. Its state is what it last reported.
class TextField {
 public:
  // `wayland`: a window of the Wayland compositor of $WAYLAND_DISPLAY instead of the X display.
  explicit TextField(const std::string& title = "Quintava test field",
                     const std::string& wm_class = "Quintava-text-field", bool wayland = false)
      : child_(wayland ? std::vector<std::string>{QUINTAVA_TEXT_FIELD, "--title", title, "--class", wm_class, "--wayland"}
                       : std::vector<std::string>{QUINTAVA_TEXT_FIELD, "--title", title, "--class", wm_class}) {
    reader_ = std::thread([this] { read_reports(); });
  }
  ~TextField() {
    child_.close_input();
    child_.wait(10s);
    reader_.join();
  }

  pid_t pid() const { return child_.pid(); }

  // Waits until the window is shown (an X window: has the focus); false after the limit.
  bool wait_ready(std::chrono::milliseconds limit = 30s) {
    return wait([&] { return ready_; }, limit);
  }

  // Waits until the window has the focus as the window manager reports it; false after the limit.
  bool wait_focused(std::chrono::milliseconds limit = 30s) {
    if (!wait([&] { return window_ != 0; }, limit)) return false;
    auto x = std::get<std::unique_ptr<platform::lnx::XConnection>>(platform::lnx::XConnection::open());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto active = x->property(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
      if (active && active->data.size() >= 4 && *reinterpret_cast<const std::uint32_t*>(active->data.data()) == window_)
        return true;
      command({{"op", "present"}});
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void set_text(const std::string& text) {
    command({{"op", "set"}, {"text", text}});
    ASSERT_TRUE(wait_text(text));
  }
  void select(int from, int to) {
    command({{"op", "select"}, {"from", from}, {"to", to}});
    ASSERT_TRUE(wait([&] { return caret_ == to && anchor_ == from; }, 10s));
  }
  // Makes the application own the CLIPBOARD with `text`.
  void copy(const std::string& text) {
    const int before = copies_;
    command({{"op", "copy"}, {"text", text}});
    ASSERT_TRUE(wait([&] { return copies_ > before; }, 10s));
  }
  // The CLIPBOARD's text as this application reads it.
  std::optional<std::string> read_clipboard() {
    const int before = reads_;
    command({{"op", "read"}});
    if (!wait([&] { return reads_ > before; }, 30s)) return "(no answer)";
    std::lock_guard guard(lock_);
    return clipboard_;
  }

  std::string text() {
    std::lock_guard guard(lock_);
    return text_;
  }
  bool wait_text(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return wait([&] { return text_ == text; }, limit);
  }

 private:
  void command(const nlohmann::json& line) { child_.write(line.dump() + "\n"); }

  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, done);
  }

  void read_reports() {
    std::string pending;
    char buffer[65536];
    for (ssize_t n; (n = ::read(child_.output(), buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        auto line = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        if (!line.is_object()) continue;
        std::lock_guard guard(lock_);
        if (line.contains("window")) {
          window_ = line["window"].get<std::uint32_t>();
          ready_ = true;
        }
        if (line.contains("text")) {
          text_ = line["text"].get<std::string>();
          caret_ = line["caret"].get<int>();
          anchor_ = line["anchor"].get<int>();
        }
        if (line.contains("copied")) ++copies_;
        if (line.contains("clipboard")) {
          ++reads_;
          clipboard_ = line["clipboard"].is_string() ? std::optional(line["clipboard"].get<std::string>()) : std::nullopt;
        }
        changed_.notify_all();
      }
    }
  }

  Child child_;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint32_t window_ = 0;
  bool ready_ = false;
  std::string text_;
  int caret_ = 0, anchor_ = 0, copies_ = 0, reads_ = 0;
  std::optional<std::string> clipboard_;
};

}  // namespace quintava::testing
