#include "shell/app_main.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "common/fatal.h"
#include "dictation/hotkey.h"
#include "dictation/key_names.h"
#include "meetings/ending.h"
#include "pages/config.h"
#include "pages/events.h"
#include "pages/page_table.h"
#include "pages/settings_window.h"
#include "platform/desktop_choice.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/platform.h"
#include "records/data_dir.h"
#include "records/settings_file.h"
#include "services/crash_hook.h"
#include "shell/commands.h"
#include "shell/ending.h"
#include "shell/program_runtime.h"
#include "shell/program_services.h"
#include "shell/setup.h"

namespace quintava {
namespace {

constexpr auto instance_patience = std::chrono::seconds(10);

// The signals that end the program as the tray's quit does. Whichever thread takes one (libraries
// start threads of their own before main, so no mask reaches them all) only writes to a pipe; one
// waiting thread reads it and asks the event loop to end.
int end_pipe[2] = {-1, -1};

extern "C" void on_end_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(end_pipe[1], &byte, 1);
}

void end_on_signal(const AppHandle& app, const AppState& state) {
  if (::pipe2(end_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  spawn_detached([app, state] {
    char byte = 0;
    while (::read(end_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    save_before_end(state);
    app->exit(0);
  });
}

// On a real desktop, once it is known whether a tray host shows the icon: how to dictate, and how to
// reach the program (its tray, or its settings window).
void print_desktop_welcome(bool tray_reachable, const AppState& state) {
  const auto keys = state.settings->with([](const Settings& settings) { return hotkey_label(settings.talkKeys); });
  if (tray_reachable) {
    std::printf(
        "Quintava is running. Hold %s in any application to dictate; the tray icon's menu has the rest.\n"
        "Quit with the tray's Quit item or Ctrl+C.\n",
        keys.c_str());
  } else {
    std::printf(
        "Quintava is running. Hold %s in any application to dictate.\n"
        "No tray shows Quintava's icon on this desktop: its settings window opens at every start, and starting\n"
        "Quintava again (scripts/run) brings that window back. Quit with Ctrl+C.\n",
        keys.c_str());
  }
  std::fflush(stdout);
}

// On the virtual desktop: where the settings page is and how to drive the virtual desktop, from the
// file the host wrote.
void print_virtual_welcome(const AppHandle& app, const std::filesystem::path& data_dir) {
  const auto host_file = data_dir / "page-host.json";
  std::ifstream in(host_file);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json file;
  json::parse_value(text.str(), file);  // unreadable: null, and the token is left empty
  const std::string token = file.is_object() ? file.value("control", std::string()) : std::string();
  const std::string base = "http://127.0.0.1:" + std::to_string(app->port());
  const std::string control = "curl -H \"Authorization: Bearer $TOKEN\" " + base + "/__control/";
  std::printf(
      "Quintava is running. Quit with the tray's Quit item or Ctrl+C.\n\n"
      "Settings page: %s\n\n"
      "Drive the virtual desktop through the control surface (the port and tokens are also in\n"
      "%s, readable only by you):\n"
      "  TOKEN=%s PORT=%d\n"
      "  %stray                 # the tray menu\n"
      "  %sdesktop              # the focused application's text, the clipboard\n"
      "  %saudio/microphone -d '{\"wav\":\"/path/to/speech.wav\"}'\n"
      "  %skeys/press -d '{\"key\":\"ControlLeft\"}'\n"
      "  %stray/quit/click -d ''\n\n",
      app->page_address(kSettingsWindow).c_str(), host_file.c_str(), token.c_str(), app->port(), control.c_str(),
      control.c_str(), control.c_str(), control.c_str(), control.c_str());
  std::fflush(stdout);
}

// A later start asks this instance to show its settings window (show, restore, focus) and leaves.
// No other window is shown for a request through the socket.
void serve_later_starts(const AppHandle& app, const std::filesystem::path& data_dir) {
  auto served = platform::serve_hand_over(data_dir, [weak = std::weak_ptr(app)](const std::string& label) {
    auto running = weak.lock();
    if (!running || label != kSettingsWindow) return false;
    running->show(label);
    running->unminimize(label);
    running->set_focus(label);
    return true;
  });
  if (auto* error = std::get_if<std::string>(&served)) {
    std::fprintf(stderr, "A later start of Quintava cannot reach this one: %s\n", error->c_str());
    return;
  }
  // Served for the rest of the process.
  static std::unique_ptr<platform::HandOverService> service;
  service = std::get<std::unique_ptr<platform::HandOverService>>(std::move(served));
}

// A second start: the running instance shows its settings window, and this one leaves.
int hand_over_to_running_instance(const std::filesystem::path& data_dir) {
  if (platform::ask_running_instance_to_show(data_dir, kSettingsWindow, instance_patience))
    std::fprintf(stderr, "Quintava is already running; its settings window is shown.\n");
  else
    std::fprintf(stderr, "Quintava is already running, but it did not answer.\n");
  return 0;
}

AppContext build_context() {
  auto built = app_context_thread(embedded_pages());
  if (auto* error = std::get_if<std::string>(&built)) fatal(std::move(*error));
  return std::move(std::get<AppContext>(built));
}

AppHandle build_application(const AppContext& context, const std::filesystem::path& data_dir, const AppState& state) {
  auto setup = page_host_setup(context);
  setup.key_code = [](std::string_view name) { return key_code(name); };  // keys by name on the control surface
  auto started = platform::start_page_host(std::move(setup), data_dir.string());
  if (auto* error = std::get_if<std::string>(&started)) fatal("error while running Quintava: " + *error);
  AppHandle app = std::get<std::shared_ptr<platform::PageHost>>(std::move(started));
  platform::current().page_host = app;
  send_events_to(app);
  CommandCheck allowed = [permissions = context.permissions](std::string_view command, std::string_view window) {
    return permissions.allows_program_command(command, window);
  };
  app->set_command_handler(
      make_command_handler(program_commands(program_sync_app()), app, state, program_runtime(), std::move(allowed)));
  return app;
}

// Chooses the desktop the program runs on and says which on standard error; false when the desktop
// that QUINTAVA_PLATFORM forces cannot run.
bool choose_desktop_at_start() {
  auto decided = platform::decide_desktop_at_start();
  if (auto* error = std::get_if<std::string>(&decided)) {
    std::fprintf(stderr, "Quintava cannot start: %s.\n", error->c_str());
    return false;
  }
  const auto& choice = std::get<platform::DesktopChoice>(decided);
  std::fprintf(stderr, "%s\n", choice.report.c_str());
  platform::choose_desktop(choice.desktop);
  return true;
}

int start_and_run() {
  install_crash_hook();  // before anything else, so every later failure is recorded
  if (!choose_desktop_at_start()) return 1;
  keep_data_private();  // before the records are read or written

  const auto data_dir = app_data_dir();
  auto claim = platform::claim_instance(data_dir, *platform::current().files);
  if (auto* error = std::get_if<std::string>(&claim))
    std::fprintf(stderr, "Quintava could not check for a running instance: %s\n", error->c_str());
  else if (std::get<platform::InstanceClaim>(claim) == platform::InstanceClaim::running_elsewhere)
    return hand_over_to_running_instance(data_dir);
  else {
    // This instance alone writes the data folder now: what an earlier run left half done is mended.
    remove_left_temporaries();
    if (auto error = mark_interrupted_meetings())
      std::fprintf(stderr, "Quintava could not mark the meetings an earlier run left unfinished: %s\n", error->c_str());
  }

  const AppState state = make_app_state(load_settings());
  const AppContext context = build_context();
  const AppHandle app = build_application(context, data_dir, state);
  end_on_signal(app, state);
  app->on_display_lost([state] { save_before_end(state); });
  serve_later_starts(app, data_dir);
  const bool real_desktop = platform::current_desktop() == platform::Desktop::linux_desktop;
  if (!real_desktop) print_virtual_welcome(app, data_dir);
  app->post([&app, &context, &state, real_desktop] {
    if (auto error = setup(app, context, state, program_services())) fatal("Failed to setup app: " + *error);
    // The desktop's tray watcher answers later, through the loop: the line waits for it.
    if (real_desktop) app->when_tray_known([state](bool reachable) { print_desktop_welcome(reachable, state); });
  });
  const int code = app->run();
  save_before_end(state);  // nothing left to do when the quit or the signal did it
  return code;
}

}  // namespace

void app_main() {
  int code = 0;
  try {
    code = start_and_run();
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  // Nothing of the program's runs at exit: the threads it started are neither stopped nor joined.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quintava
