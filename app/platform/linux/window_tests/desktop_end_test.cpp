// The program on the Linux desktop when its display goes away during a meeting: it stores the
// meeting with what it holds and ends with exit code 0, instead of dying inside GTK or WebKit. The
// program runs as its own process on an X server of the test's own, which the test then ends; its
// tray reaches the test's tray host on the process's bus, through which the test starts the meeting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "bus_services.h"
#include "meetings/meeting.h"
#include "private_desktop.h"
#include "records/settings.h"
#include "testing/model_stand_in.h"
#include "testing/quintava_process.h"
#include "testing/wait.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;

// An X server of the test's own: Xvfb on the first free display, ended with this object.
class OwnXServer {
 public:
  OwnXServer() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ready[1], 3);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 30000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~OwnXServer() { end(); }
  const std::string& display() const { return display_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Asks for the menu's layout (as a tray host does before it shows the menu), then clicks `id` (the
// test's tray host is the watcher, whose clicks count).
bool click_menu_item(testing::FakeTrayHost& tray, const std::string& item, int id) {
  GVariant* layout = tray.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (!layout) return false;
  g_variant_unref(layout);
  GVariant* done = tray.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u), nullptr);
  if (!done) return false;
  g_variant_unref(done);
  return true;
}

TEST(DesktopEnd, WhenTheDisplayGoesAwayTheProgramStoresTheRunningMeetingAndEndsWithZero) {
  QUINTAVA_NEED_DESKTOP();
  if (!std::getenv("QUINTAVA_TEST_SOUND_SERVER")) GTEST_SKIP() << "needs the sound server of scripts/test";
  OwnXServer x_server;
  ASSERT_FALSE(x_server.display().empty()) << "Xvfb did not start";
  testing::FakeTrayHost tray;

  testing_support::TempDir root;
  testing::Installation installation{root.path()};
  {
    // The offline engine of the default settings counts as set up, so a meeting starts.
    testing_support::DataFolders folders(root.path());
    testing::place_model_stand_in("small");
  }
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.sounds = false;
  testing_support::write_file(installation.data_dir() / "settings.json", serialize_settings_pretty(settings));

  testing::Program program(installation, "display",
                           {{"QUINTAVA_PLATFORM", "linux"}, {"DISPLAY", x_server.display()}});
  ASSERT_TRUE(testing::wait_until([&] { return tray.items().size() == 1 || !program.running(); }, 60s))
      << program.err();
  ASSERT_TRUE(program.running()) << "the program ended with " << program.wait_exit(0ms).value_or(-1) << ":\n"
                                  << program.err() << testing_support::read_file(installation.data_dir() / "last-crash.txt");
  constexpr int meeting_item = 4;  // by the menu's numbering
  ASSERT_TRUE(click_menu_item(tray, tray.items()[0], meeting_item));
  auto stored = [&] {
    auto read = read_meetings_json(testing_support::read_file(installation.data_dir() / "meetings.json"));
    return read ? *read.value : std::vector<Meeting>{};
  };
  ASSERT_TRUE(testing::wait_until([&] { return stored().size() == 1; }, 60s)) << program.err();
  ASSERT_EQ(stored()[0].status, "recording");

  x_server.end();
  EXPECT_EQ(program.wait_exit(60s), 0) << program.err();
  EXPECT_NE(program.err().find("Quintava lost its display: it stores what it holds and ends."), std::string::npos)
      << program.err();
  const auto meetings = stored();
  ASSERT_EQ(meetings.size(), 1u);
  EXPECT_EQ(meetings[0].status, "interrupted");
  EXPECT_GT(meetings[0].duration, 0.0);
  EXPECT_FALSE(std::filesystem::exists(installation.data_dir() / "last-crash.txt"));
}

// The program's web process (WebKit's, inside its sandbox or not): a process below the program's
// whose name is WebKitWebProcess; 0 when there is none.
pid_t web_process_of(pid_t program) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing_support::read_file(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const pid_t pid = std::stoi(name);
    names[pid] = stat.substr(open + 1, close - open - 1);
    parents[pid] = std::atoi(stat.c_str() + close + 4);
  }
  for (const auto& [pid, name] : names) {
    if (name != "WebKitWebProces") continue;
    for (pid_t up = parents[pid]; up > 1; up = parents[up])
      if (up == program) return pid;
  }
  return 0;
}

// Whether a window titled `title` is shown on `display` (which has no window manager).
bool window_shown(const std::string& display, const std::string& title) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool shown = false;
  if (!xcb_connection_has_error(c)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
    const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
    for (int i = 0; i < count && !shown; ++i) {
      std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), &std::free);
      std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> name(
          xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                                 nullptr),
          &std::free);
      shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && name &&
              std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                          static_cast<std::size_t>(xcb_get_property_value_length(name.get()))) == title;
    }
  }
  xcb_disconnect(c);
  return shown;
}

// A new web process cannot start (the X server has as many clients as it holds, or its socket file
// is gone, which the sandbox needs) when the one the pages had ends: the program goes on and says
// why when a window is asked for, and shows it with its page once one can start again. (WebKit
// ended the program with SIGTRAP, nothing stored.)
TEST(DesktopEnd, AWindowWhosePageCannotStartIsNotShownAndTheProgramGoesOn) {
  QUINTAVA_NEED_DESKTOP();
  if (!std::getenv("QUINTAVA_TEST_SOUND_SERVER")) GTEST_SKIP() << "needs the sound server of scripts/test";
  for (const bool fill : {true, false}) {
    SCOPED_TRACE(fill ? "the X server's client table filled" : "the X socket file gone");
    OwnXServer x_server;
    ASSERT_FALSE(x_server.display().empty()) << "Xvfb did not start";
    testing::FakeTrayHost tray;
    testing_support::TempDir root;
    testing::Installation installation{root.path()};
    Settings settings = default_settings();
    settings.onboarded = true;
    settings.sounds = false;
    testing_support::write_file(installation.data_dir() / "settings.json", serialize_settings_pretty(settings));
    testing::Program program(installation, "pages", {{"QUINTAVA_PLATFORM", "linux"}, {"DISPLAY", x_server.display()}});
    ASSERT_TRUE(testing::wait_until([&] { return tray.items().size() == 1 || !program.running(); }, 60s)) << program.err();
    ASSERT_TRUE(testing::wait_until([&] { return program.out().find("Quintava is running.") != std::string::npos; }, 60s))
        << program.err();
    pid_t web = 0;
    ASSERT_TRUE(testing::wait_until([&] { return (web = web_process_of(program.pid())) != 0; }, 60s)) << program.err();
    // The pages have loaded (a web process that ends while a page is still loading is started again
    // by WebKit itself, which no check of the program's can stop).
    std::this_thread::sleep_for(5s);

    // Another client fills the table: connections until the server refuses one.
    std::vector<xcb_connection_t*> clients;
    const std::string socket = "/tmp/.X11-unix/X" + x_server.display().substr(1);
    if (fill) {
      for (int i = 0; i < 4096; ++i) {
        xcb_connection_t* client = xcb_connect(x_server.display().c_str(), nullptr);
        if (xcb_connection_has_error(client)) {
          xcb_disconnect(client);
          break;
        }
        clients.push_back(client);
      }
    } else {
      ASSERT_EQ(::rename(socket.c_str(), (socket + ".away").c_str()), 0);
    }
    ::kill(web, SIGKILL);
    EXPECT_TRUE(testing::wait_until(
        [&] { return program.err().find("The settings window lost its page, which cannot start again (") != std::string::npos; },
        60s)) << program.err();
    constexpr int settings_item = 7;  // by the menu's numbering
    ASSERT_TRUE(click_menu_item(tray, tray.items()[0], settings_item));
    EXPECT_TRUE(testing::wait_until(
        [&] { return program.err().find("The settings window cannot be shown: its page cannot start (") != std::string::npos; },
        60s)) << program.err();
    EXPECT_TRUE(program.running()) << program.err();
    EXPECT_FALSE(window_shown(x_server.display(), "Quintava"));

    // Room again: the window shows with its page.
    for (auto* client : clients) xcb_disconnect(client);
    if (!fill) {
      ASSERT_EQ(::rename((socket + ".away").c_str(), socket.c_str()), 0);
    }
    // (The menu takes one click per half second: one comes again until the window shows.)
    EXPECT_TRUE(testing::wait_until([&] {
      return click_menu_item(tray, tray.items()[0], settings_item) &&
             testing::wait_until([&] { return window_shown(x_server.display(), "Quintava"); }, 2s);
    }, 60s)) << program.err();
    EXPECT_TRUE(testing::wait_until([&] { return web_process_of(program.pid()) != 0; }, 60s));
    EXPECT_TRUE(program.running()) << program.err();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(60s), 0) << program.err();
  }
}

}  // namespace
}  // namespace quintava
