// A Wayland session: Debian's mutter as a headless Wayland compositor with Xwayland, started by the
// test. The program reaches only the X applications there; when a native Wayland window took the
// focus before a dictation was ready, no key is sent, the text waits on the clipboard, the bar says
// so and History keeps the entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "dictation/output.h"
#include "platform/linux/tests/x_applications.h"
#include "records/history.h"
#include "testing/settings_test_support.h"

namespace quintava::platform::lnx {
namespace {

using namespace std::chrono_literals;

// mutter --headless --wayland on a session bus of its own, with its Xwayland display. It runs a
// command that writes the display's variables to a file and then waits on a FIFO the test holds
// open: when the test ends (or dies) the command ends, and mutter with it.
class WaylandSession {
 public:
  WaylandSession() {
    const auto fifo = folder_.path() / "hold";
    const auto env = folder_.path() / "env";
    ::mkfifo(fifo.c_str(), 0600);
    wayland_display_ = "quintava-test-" + std::to_string(::getpid());
    const std::string report = "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > " + (env.string() + ".tmp") +
                               " && mv " + env.string() + ".tmp " + env.string() + " && cat " + fifo.string() +
                               " > /dev/null";
    mutter_.emplace(std::vector<std::string>{"dbus-run-session", "--", "mutter", "--headless", "--wayland",
                                             "--wayland-display=" + wayland_display_, "--virtual-monitor", "1280x1024",
                                             "--", "sh", "-c", report});
    mutter_->close_input();
    if (!testing::wait_until([&] { return std::filesystem::exists(env) || mutter_->wait(0ms); }, 60s)) {
      why_ = "mutter started no Xwayland display within a minute";
      return;
    }
    if (auto status = mutter_->wait(0ms)) {
      why_ = "mutter cannot run here (exit status " + std::to_string(*status) + ")";
      return;
    }
    std::ifstream in(env);
    std::getline(in, display_);
    std::getline(in, xauthority_);
    // The command's end of the FIFO is open, or about to be.
    testing::wait_until([&] { return (hold_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 30s);
    if (hold_ < 0 || display_.empty()) why_ = "mutter's Xwayland display did not come up";
  }
  ~WaylandSession() {
    if (hold_ >= 0) ::close(hold_);
    if (mutter_) mutter_->wait(20s);
  }

  // Why the session cannot run here; nothing when it runs.
  const std::optional<std::string>& cannot_run() const { return why_; }
  const std::string& display() const { return display_; }
  const std::string& xauthority() const { return xauthority_; }
  const std::string& wayland_display() const { return wayland_display_; }

 private:
  testing_support::TempDir folder_;
  std::optional<testing::Child> mutter_;
  std::string display_, xauthority_, wayland_display_;
  int hold_ = -1;
  std::optional<std::string> why_;
};

// The dictation on the Xwayland display of the session: its keys, clipboard and focused window.
class XWaylandTest : public XApplicationsTest {
 protected:
  void SetUp() override {
    if (auto why = session_.cannot_run()) GTEST_SKIP() << *why;
    display_.emplace("DISPLAY", session_.display());
    xauthority_.emplace("XAUTHORITY", session_.xauthority());
    wayland_display_.emplace("WAYLAND_DISPLAY", session_.wayland_display());
    XApplicationsTest::SetUp();
  }

  WaylandSession session_;
  // The session's variables for the test, the earlier values back at its end.
  std::optional<testing_support::ScopedEnv> display_, xauthority_, wayland_display_;
};

// A dictation started in an X application and finished after the focus moved to a native Wayland
// window, which no simulated key reaches.
TEST_F(XWaylandTest, ATextForANativeWaylandWindowStaysOnTheClipboard) {
  testing::TextField letter("Letter to the team");
  ASSERT_TRUE(letter.wait_focused());
  letter.set_text("Dear team, ");
  const std::string sentence = "Please put the meeting on Thursday afternoon.";
  provider_answers_when_let_go(sentence);
  speak_and_let_go();
  // A native window takes the focus: the X server then has no active window.
  testing::TextField native("Native notes", "Native-notes", true);
  ASSERT_TRUE(native.wait_ready());
  ASSERT_TRUE(testing::wait_until([] { return !focused_target(); }, 30s));
  transcription_held_.open();
  ASSERT_TRUE(testing::wait_until([&] { return !processing(); }, 60s));

  EXPECT_EQ(story_when_hidden(), (Lines{"recording", "processing", "done: Copied: press Ctrl+V to paste", "hidden"}));
  EXPECT_EQ(testing::xclip_read(), sentence + " ");
  EXPECT_EQ(letter.text(), "Dear team, ");
  EXPECT_EQ(native.text(), "");
  const auto history = load_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, sentence);
  EXPECT_FALSE(state_.last_dictation->copy());  // "scratch that" has nothing to delete
}

}  // namespace
}  // namespace quintava::platform::lnx
