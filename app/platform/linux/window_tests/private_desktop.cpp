#include "private_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

namespace quintava::testing {
namespace {

using namespace std::chrono_literals;

// The suite's window manager: it keeps _NET_ACTIVE_WINDOW, the window states and the work area.
constexpr const char* window_manager = "openbox";

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= folders.size();) {
    auto end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    auto candidate = std::filesystem::path(folders.substr(at, end - at)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return std::nullopt;
}

// The servers started here; they end with this process, also when it crashes.
struct Children {
  std::vector<pid_t> pids;
  std::vector<std::function<void()>> before_end;
  ~Children() {
    for (auto it = before_end.rbegin(); it != before_end.rend(); ++it) (*it)();
    // The process is ending. GLib ends a process whose session bus closes by raising SIGTERM from its
    // bus thread, which would turn a passed run into a killed one as the bus goes first.
    signal(SIGTERM, SIG_IGN);
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
      kill(*it, SIGTERM);
      waitpid(*it, nullptr, 0);
    }
  }
};
Children children;

// Starts `argv` (its first element a full path) with `keep` as an inherited descriptor.
pid_t spawn(const std::vector<std::string>& argv, int keep = -1) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) {
    if (pid > 0) children.pids.push_back(pid);
    return pid;
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (keep >= 0) fcntl(keep, F_SETFD, 0);
  execv(args[0], args.data());
  _exit(127);
}

// The first line written to `fd`, within `limit`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[256];
    const auto got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

// Starts a server that writes one line when it is ready (its display number, its bus address).
std::optional<std::string> start_and_read(std::vector<std::string> argv, const std::string& fd_option) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  for (auto& arg : argv)
    if (arg == fd_option) arg = std::to_string(pipe_fds[1]);
    else if (arg.ends_with(fd_option)) arg.replace(arg.size() - fd_option.size(), fd_option.size(), std::to_string(pipe_fds[1]));
  const pid_t pid = spawn(argv, pipe_fds[1]);
  close(pipe_fds[1]);
  auto line = pid > 0 ? read_line(pipe_fds[0], 30s) : std::nullopt;
  close(pipe_fds[0]);
  return line;
}

// The session bus's configuration without service activation: a name that no test serves (the
// Secret Service, whose daemon would wait on a locked keyring and stall a credential lookup on the
// event loop for the bus's whole timeout) is answered as unknown at once.
constexpr const char* bus_configuration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Writes the bus's configuration to a file of its own; its path, or nothing.
std::optional<std::string> write_bus_configuration() {
  char path[] = "/tmp/quintava-test-bus-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  const std::string_view text = bus_configuration;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) {
    unlink(path);
    return std::nullopt;
  }
  return std::string(path);
}

bool window_manager_runs(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data) == Success &&
                     count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace

void PrivateDesktop::before_servers_end(std::function<void()> stop) { children.before_end.push_back(std::move(stop)); }

const PrivateDesktop& PrivateDesktop::get() {
  static const PrivateDesktop desktop;
  return desktop;
}

PrivateDesktop::PrivateDesktop() {
  auto xvfb = find_program("Xvfb");
  auto manager = find_program(window_manager);
  auto dbus = find_program("dbus-daemon");
  if (!xvfb || !manager || !dbus) {
    failure_ = "Xvfb, " + std::string(window_manager) + " or dbus-daemon is not installed";
    return;
  }
  auto number = start_and_read({*xvfb, "-displayfd", "FD", "-screen", "0",
                                std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                "-noreset"},
                               "FD");
  if (!number) {
    failure_ = "Xvfb did not start";
    return;
  }
  x_server_ = children.pids.back();
  display_ = ":" + *number;
  setenv("DISPLAY", display_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("GDK_SCALE");
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus for the tests' windows

  const auto configuration = write_bus_configuration();
  auto address = configuration ? start_and_read({*dbus, "--config-file=" + *configuration, "--nofork", "--nopidfile",
                                                 "--print-address=FD"},
                                                "FD")
                               : std::nullopt;
  if (configuration) unlink(configuration->c_str());  // read at its start
  if (!address) {
    failure_ = "dbus-daemon did not start";
    return;
  }
  bus_ = *address;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);

  window_manager_ = spawn({*manager, "--sm-disable"});
  Display* x = XOpenDisplay(display_.c_str());
  if (!x) {
    failure_ = "the display " + display_ + " cannot be opened";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!window_manager_runs(x) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!window_manager_runs(x)) failure_ = std::string(window_manager) + " did not start";
  XCloseDisplay(x);
}

std::optional<std::string> start_private_keyring(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::string command = "HOME='" + folder.string() + "' XDG_DATA_HOME='" + folder.string() +
                              "' XDG_RUNTIME_DIR='" + folder.string() +
                              "' sh -c 'printf quintava | gnome-keyring-daemon --unlock --daemonize "
                              "--components=secrets' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::string("gnome-keyring-daemon did not start");
  for (int i = 0; i < 200; ++i) {
    if (std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                    "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                    "grep -q 'boolean true'") == 0)
      return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
  return std::string("the keyring took no bus name");
}

}  // namespace quintava::testing
