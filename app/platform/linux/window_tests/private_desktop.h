#pragma once
// A desktop of the test process's own: an X server (Xvfb, 1920 x 1080), the window manager the
// suite uses, and a D-Bus session bus (which starts no service by name: the tests start what they
// need), started once per process and ended with it, and this process
// pointed at them (DISPLAY, DBUS_SESSION_BUS_ADDRESS). Each test process has its own, so windows,
// focus and bus names of tests that run at the same time never meet.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quintava::testing {

class PrivateDesktop {
 public:
  static constexpr int width = 1920, height = 1080;

  // The process's desktop, started at the first call (from the test's main thread: the servers end
  // when the thread that started them does).
  static const PrivateDesktop& get();
  // Runs `stop` as the process ends, before its servers end: what still uses them (a thread that
  // runs GTK's loop) must stop first, or it meets a closed display, and GDK ends the process with 1.
  static void before_servers_end(std::function<void()> stop);
  // Why it could not start; nothing when it runs.
  const std::optional<std::string>& failure() const { return failure_; }
  const std::string& display() const { return display_; }
  const std::string& bus() const { return bus_; }
  // The window manager's process (a test can hold it still to play a slow window manager).
  pid_t window_manager_pid() const { return window_manager_; }
  // The X server's process (a test can hold it still to play a server that stops reading).
  pid_t x_server_pid() const { return x_server_; }

 private:
  PrivateDesktop();
  std::optional<std::string> failure_;
  std::string display_;
  std::string bus_;
  pid_t window_manager_ = -1;
  pid_t x_server_ = -1;
};

// Starts an unlocked keyring (gnome-keyring-daemon's Secret Service) on the process's desktop bus,
// its files in `folder`; it ends with the bus. Why it could not, or nothing.
std::optional<std::string> start_private_keyring(const std::filesystem::path& folder);

}  // namespace quintava::testing

// Skips the test, with the reason, when the process's desktop cannot run here.
#define QUINTAVA_NEED_DESKTOP()                                                           \
  do {                                                                                    \
    const auto& desktop_ = ::quintava::testing::PrivateDesktop::get();                    \
    if (desktop_.failure()) GTEST_SKIP() << "no private desktop: " << *desktop_.failure(); \
  } while (false)
