// Pictures of the real windows on a private desktop, as the X server shows them, for a person to
// look at: the settings window in the light and the dark colour scheme (answered by the program's
// own commands over a fresh data folder), the recording bar in its phases and the call prompt.
// Nothing is compared: scripts/screenshots runs it, and the suite does not.
//   desktop_screenshots FOLDER
// writes desktop-*.png into FOLDER; ends with 1, saying why, when a window could not be pictured.
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "desktop_host_session.h"
#include "dictation/pill.h"
#include "meetings/call_detection.h"
#include "pages/config.h"
#include "pages/page_table.h"
#include "platform/linux/tests/bar_states.h"
#include "private_desktop.h"
#include "program_commands.h"
#include "records/settings_file.h"
#include "shell/app_state.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"
#include "x_probe.h"

namespace quintava::platform::lnx {
namespace {

using nlohmann::json;
using testing::DesktopHostSession;
using testing::XProbe;

class Pictures {
 public:
  explicit Pictures(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Starts the page host with the program's commands; false, saying why, when it cannot.
  bool start() {
    std::filesystem::create_directories(folder_);
    const auto context = build_app_context(embedded_pages());
    session_ = std::make_unique<DesktopHostSession>(page_host_setup(context));
    if (!session_->host) return fail("the page host did not start: " + session_->error);
    testing::serve_program_commands(session_->host, context, state_, tasks_);
    return true;
  }

  // The settings window in the light and then the dark colour scheme (light again after it).
  void settings_window() {
    const Window settings = shown("settings");
    // The page has its settings and history once it shows the greeting of its home tab.
    if (!testing::wait_until([&] {
          return host().listening("settings").count("open-tab") &&
                 session_->run_in_page("settings", "return document.getElementById('greeting').textContent") !=
                     json("Hello");
        }))
      fail("the settings page did not load its records");
    shoot("settings", x_.frame(settings), "settings-light");
    host().run_on_loop(
        [] { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr); });
    if (!testing::wait_until([&] {
          return session_->run_in_page("settings", "return matchMedia('(prefers-color-scheme: dark)').matches") ==
                 json(true);
        }))
      fail("the settings page did not turn dark");
    shoot("settings", x_.frame(settings), "settings-dark");
    host().run_on_loop(
        [] { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr); });
  }

  // The recording bar in each phase, then the call prompt.
  void bar_and_prompt() {
    const auto [x, y] = pill_position(host().primary_monitor());
    host().set_position("pill", x, y);
    host().set_click_through("pill", true);
    const Window bar = shown("pill");
    const std::pair<const char*, const char*> states[] = {
        {"recording", R"({"phase":"recording","level":0.6,"mode":"dictation","locked":false,"message":"","theme":"fluid","accent":"#FF6FB5","scale":1,"elapsed":1.2})"},
        {"hands-free", R"({"phase":"recording","level":0.4,"mode":"dictation","locked":true,"message":"","theme":"fluid","accent":"#FF6FB5","scale":1,"elapsed":73.4})"},
        {"command", R"({"phase":"recording","level":0.5,"mode":"command","locked":false,"message":"","theme":"fluid","accent":"#FF6FB5","scale":1,"elapsed":2})"},
        {"processing", R"({"phase":"processing","level":0,"mode":"dictation","locked":false,"message":"","theme":"fluid","accent":"#FF6FB5","scale":1,"elapsed":0})"},
        {"done", R"({"phase":"done","level":0,"mode":"","locked":false,"message":"12 words","theme":"fluid","accent":"#FF6FB5","scale":1,"elapsed":0})"},
        {"error", R"({"phase":"error","level":0,"mode":"","locked":false,"message":"Didn't catch that","theme":"fluid","accent":"#FF6FB5","scale":1,"elapsed":0})"},
    };
    for (const auto& [name, state] : states) {
      host().recording_bar()->update(pill_of(state));
      settle();
      shoot("pill", bar, std::string("bar-") + name);
    }

    if (!testing::wait_until([&] { return host().listening("offer").count("offer") > 0; }))
      fail("the call prompt's page does not listen");
    host().send_event("offer", "offer", "Zoom");
    const auto [ox, oy] = offer_position(host().primary_monitor());
    host().set_position("offer", ox, oy);
    const Window prompt = shown("offer");
    settle();
    shoot("offer", prompt, "call-prompt");
  }

  bool failed() const { return failed_; }

 private:
  GtkHost& host() { return *session_->host; }

  bool fail(const std::string& why) {
    std::fprintf(stderr, "desktop_screenshots: %s\n", why.c_str());
    failed_ = true;
    return false;
  }

  Window shown(const std::string& label) {
    const Window window = session_->shown(label, x_);
    if (window == None) fail("the " + label + " window is not shown");
    return window;
  }

  // The pages' transitions take up to 0.3 s; a picture taken earlier would catch them halfway.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

  // Waits until the page has drawn what it has now (two frames) and the window shows it (the web
  // process draws apart from the window, and a picture taken at once showed the page's state before
  // its data had come), then takes the picture.
  void shoot(const std::string& label, Window window, const std::string& name) {
    // The bar is drawn by the program itself: the settle below covers its next frame.
    if (label != "pill")
      session_->run_in_page(label, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    settle();
    // A window shown a moment ago can still be empty on a loaded machine: its first frame is late.
    if (!testing::wait_until([&] { return !x_.blank(window); })) fail(name + " stays empty");
    const auto path = folder_ / ("desktop-" + name + ".png");
    if (!x_.save_png(window, path.string())) fail("could not write " + path.string());
  }

  std::filesystem::path folder_;
  testing_support::TempDir root_;
  testing_support::DataFolders folders_{root_.path()};
  AppState state_ = make_app_state(load_settings());
  boost::asio::thread_pool& tasks_ = *new boost::asio::thread_pool(2);  // its tasks may outlive the host
  std::unique_ptr<DesktopHostSession> session_;
  XProbe x_;
  bool failed_ = false;
};

}  // namespace
}  // namespace quintava::platform::lnx

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: desktop_screenshots FOLDER\n");
    return 2;
  }
  const auto& desktop = quintava::testing::PrivateDesktop::get();
  if (desktop.failure()) {
    std::fprintf(stderr, "desktop_screenshots: no private desktop: %s\n", desktop.failure()->c_str());
    return 1;
  }
  quintava::platform::lnx::Pictures pictures(argv[1]);
  if (!pictures.start()) return 1;
  pictures.settings_window();
  pictures.bar_and_prompt();
  if (pictures.failed()) return 1;
  std::printf("desktop_screenshots: pictures in %s\n", argv[1]);
  return 0;
}
