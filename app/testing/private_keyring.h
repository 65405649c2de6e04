#pragma once
// A keyring of the test's own: a session bus of its own (without service activation, so nothing
// starts a keyring behind the test's back) with gnome-keyring-daemon's Secret Service on it, which
// the test ends and starts again, unlocked or locked, or stops so that it hangs. While it lives, the test process's session bus
// is this one (DBUS_SESSION_BUS_ADDRESS): it must be made before the process first uses the bus.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quintava::testing {

class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::filesystem::path& folder) : folder_(folder / "keyring") {
    std::filesystem::create_directories(folder_ / "home" / "data");
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    address_ = "unix:path=" + (folder_ / "bus").string();
    std::ofstream(folder_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    if (const char* suite = std::getenv("DBUS_SESSION_BUS_ADDRESS")) suite_bus_ = suite;
    bus_ = spawn({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--nopidfile"}, {});
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    for (int i = 0; i < 300 && !bus_answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~PrivateKeyring() {
    end();
    // The library's connection to the service, and the process's to the bus, go before the bus:
    // GLib ends a process whose session bus closes under it.
    secret_service_disconnect();
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    end_process(bus_);
    if (suite_bus_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", suite_bus_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Whether the bus runs (else the test cannot).
  bool ready() const { return bus_ > 0 && bus_answers(); }

  // What the bus and the daemon wrote, for a failure message.
  std::string log() const {
    std::ifstream in(folder_ / "keyring.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Starts the keyring daemon (again) on the bus; `unlocked`: with the keyring's password, as a login
  // does, else the keyring stays locked. True once it owns the Secret Service's name (within 30 s).
  bool start(bool unlocked) {
    end();
    std::vector<std::string> args = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    if (unlocked) args.push_back("--unlock");
    daemon_ = spawn(args, {"HOME=" + (folder_ / "home").string(), "XDG_DATA_HOME=" + (folder_ / "home" / "data").string(),
                           "XDG_RUNTIME_DIR=" + (folder_ / "run").string()},
                    unlocked ? std::optional<std::string>("quintava-test") : std::nullopt);
    for (int i = 0; i < 300; ++i) {
      if (service_owned()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Stops the daemon where it stands (SIGSTOP), or lets it go on (SIGCONT): stopped, it keeps its
  // name on the bus and answers nothing, as a hung service does.
  void hang(bool stopped) {
    if (daemon_ > 0) ::kill(daemon_, stopped ? SIGSTOP : SIGCONT);
  }

  // Ends the daemon at once, as a crash does, and waits until its name is gone.
  void end() {
    end_process(daemon_);
    for (int i = 0; i < 300 && service_owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

 private:
  bool bus_answers() const { return dbus("org.freedesktop.DBus.GetId").has_value(); }
  bool service_owned() const {
    auto reply = dbus("org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets");
    return reply && reply->find("boolean true") != std::string::npos;
  }
  // dbus-send's answer on this bus; nothing when it failed.
  std::optional<std::string> dbus(const std::string& call) const {
    const std::string command = "dbus-send --bus='" + address_ +
                                "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus " + call +
                                " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
  }

  // Starts a program with this process's environment, the bus's address and `extra`, output to the
  // folder's log; `input` goes to its standard input.
  pid_t spawn(std::vector<std::string> args, std::vector<std::string> extra, std::optional<std::string> input = {}) {
    std::vector<std::string> variables = std::move(extra);
    variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    std::vector<char*> env;
    for (auto& variable : variables) env.push_back(variable.data());
    for (char** at = environ; *at; ++at) {
      const std::string_view entry(*at);
      const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& v) {
        return entry.substr(0, entry.find('=') + 1) == std::string_view(v).substr(0, v.find('=') + 1);
      });
      if (!replaced && !entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) env.push_back(*at);
    }
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log = (folder_ / "keyring.log").string(), in = (folder_ / "password").string();
    std::ofstream(in) << input.value_or("");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  static void end_process(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::filesystem::path folder_;
  std::string address_;
  std::optional<std::string> suite_bus_;
  pid_t bus_ = -1;
  pid_t daemon_ = -1;
};

}  // namespace quintava::testing
