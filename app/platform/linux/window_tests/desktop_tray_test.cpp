// The tray and the notifications on the desktop, as the desktop's services see them over the session
// bus: the StatusNotifierItem with its icon, tooltip and menu (read through the menu protocol), a
// label changed while it runs, a click on an item coming back as a menu choice (only as a tray host
// sends one: the test's own, and Debian's xfce4-panel and lxqt-panel clicked as a user does), the
// icon gone at quit; where no tray host runs, or its watcher does not answer, the
// settings window shown at start so the program can still be reached, with the event loop never
// waiting for the watcher; a notification reaching the notification service with its title, body
// and icon.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bus_services.h"
#include "x_probe.h"
#include "desktop_host_session.h"
#include "pages/config.h"
#include "pages/page_table.h"
#include "private_desktop.h"
#include "records/settings.h"
#include "testing/settings_test_support.h"
#include "shell/setup.h"
#include "shell/tray.h"
#include "testing/wait.h"

namespace quintava::platform::lnx {
namespace {

using namespace std::chrono_literals;
using testing::DesktopHostSession;
using testing::FakeNotificationService;
using testing::FakeTrayHost;

struct MenuEntry {
  std::string label;
  bool enabled = true;
  bool separator = false;
  bool operator==(const MenuEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MenuEntry& entry) {
  return out << (entry.separator ? "---" : entry.label + (entry.enabled ? "" : " (disabled)"));
}

// The menu's entries as GetLayout gives them.
std::vector<MenuEntry> read_menu(FakeTrayHost& tray, const std::string& item) {
  std::vector<MenuEntry> entries;
  GVariant* reply = tray.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (!reply) return entries;
  GVariant* children = nullptr;
  g_variant_get(reply, "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    GVariant* properties = g_variant_get_child_value(child, 1);
    MenuEntry entry;
    const char* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
    const char* type = nullptr;
    entry.separator = g_variant_lookup(properties, "type", "&s", &type) && std::string_view(type) == "separator";
    entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  g_variant_unref(reply);
  return entries;
}

GVariant* item_property(FakeTrayHost& tray, const std::string& item, const char* name) {
  GVariant* reply = tray.call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

bool on_bus(FakeTrayHost& tray, const std::string& name) {
  GVariant* reply = tray.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                              g_variant_new("(s)", name.c_str()), "(b)");
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  if (reply) g_variant_unref(reply);
  return owned;
}

GVariant* menu_layout_arguments() { return g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)); }

// A call of the menu's method through another connection of the session's; its reply, or null.
GVariant* call_menu(testing::BusThread& caller, const std::string& item, const char* method, GVariant* arguments,
                    const char* reply_type) {
  return g_dbus_connection_call_sync(caller.connection(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu", method,
                                     arguments, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

class DesktopTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINTAVA_NEED_DESKTOP();
    session_ = std::make_unique<DesktopHostSession>(page_host_setup(context_));
    ASSERT_TRUE(session_->host) << session_->error;
  }

  GtkHost& host() { return *session_->host; }

  AppContext context_ = build_app_context(embedded_pages());
  std::unique_ptr<DesktopHostSession> session_;
};

TEST_F(DesktopTrayTest, TheMenuReachesTheTrayHostChangesLiveAndItsChoicesComeBack) {
  FakeTrayHost tray;
  std::mutex lock;
  std::vector<std::string> chosen;
  host().on_tray_menu_event([&](const std::string& id) {
    std::lock_guard guard(lock);
    chosen.push_back(id);
  });
  auto icon = tray_icon(tray_status_text("Ctrl + Win"));
  icon.image = IconImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  ASSERT_TRUE(host().create_tray(icon));
  ASSERT_TRUE(testing::wait_until([&] { return tray.items().size() == 1; }));
  const std::string item = tray.items()[0];
  // Reachable once the watcher has also said that a host shows items (after the registration).
  EXPECT_TRUE(testing::wait_until([&] { return host().tray_reachable(); }));

  GVariant* tooltip = item_property(tray, item, "ToolTip");
  ASSERT_TRUE(tooltip);
  const char* title = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Quintava");
  g_variant_unref(tooltip);
  GVariant* pixmaps = item_property(tray, item, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  gsize size = 0;
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(std::vector<std::uint8_t>(argb, argb + size), (std::vector<std::uint8_t>{255, 255, 0, 0, 128, 0, 0, 255}))
      << "ARGB in network order";
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  std::vector<MenuEntry> expected;
  for (const auto& entry : icon.items) expected.push_back({entry.separator ? "" : entry.text, entry.enabled, entry.separator});
  EXPECT_EQ(read_menu(tray, item), expected);

  host().set_tray_item_text("meeting", "\u25A0 Stop Meeting Notes (1:05)");
  EXPECT_TRUE(testing::wait_until([&] {
    const auto signals = tray.menu_signals();
    return std::find(signals.begin(), signals.end(), "ItemsPropertiesUpdated") != signals.end();
  }));
  expected[3].label = "\u25A0 Stop Meeting Notes (1:05)";
  EXPECT_EQ(read_menu(tray, item), expected);

  // Clicks by the menu's numbering (read above, as a host does before it shows the menu): 7 is
  // "Settings…"; the disabled status line and a separator choose nothing.
  for (int id : {1, 2, 7}) {
    GVariant* done = tray.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u), nullptr);
    ASSERT_TRUE(done) << id;
    g_variant_unref(done);
  }
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard guard(lock);
    return !chosen.empty();
  }));
  host().run_on_loop([] {});
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(chosen, std::vector<std::string>{"settings"});
  }

  // Quitting takes the icon off the bus.
  session_.reset();
  EXPECT_FALSE(on_bus(tray, item));
}

TEST_F(DesktopTrayTest, WithoutATrayHostTheSettingsWindowOpensAtEveryStart) {
  Settings settings = default_settings();
  settings.onboarded = true;
  const AppState state = make_app_state(settings);
  host().run_on_loop([&] { ASSERT_EQ(setup(session_->host, context_, state, SetupServices{}), std::nullopt); });
  EXPECT_FALSE(host().tray_reachable());
  EXPECT_TRUE(testing::wait_until([&] { return host().window("settings")->visible; }));
}

TEST_F(DesktopTrayTest, WithATrayHostAnOnboardedStartShowsNoWindow) {
  FakeTrayHost tray;
  Settings settings = default_settings();
  settings.onboarded = true;
  const AppState state = make_app_state(settings);
  host().run_on_loop([&] { ASSERT_EQ(setup(session_->host, context_, state, SetupServices{}), std::nullopt); });
  EXPECT_TRUE(testing::wait_until([&] { return host().tray_reachable(); }));
  host().run_on_loop([] {});
  EXPECT_FALSE(host().window("settings")->visible);
}

// A page's call while the watcher holds the registration: answered (the event loop does not wait for
// the watcher), before the watcher's time is up; after it, the tray counts as not reachable.
TEST_F(DesktopTrayTest, AWatcherThatNeverAnswersHoldsNeitherTheLoopNorThePages) {
  host().set_command_handler([](CommandRequest request) {
    if (request.name != "echo") return false;
    request.reply.resolve(std::get<nlohmann::json>(request.payload));
    return true;
  });
  ASSERT_TRUE(testing::wait_until([&] { return session_->run_in_page("settings", "return typeof __QUINTAVA__") == "object"; }));
  FakeTrayHost hung(false);
  Settings settings = default_settings();
  settings.onboarded = true;
  const AppState state = make_app_state(settings);
  host().run_on_loop([&] { ASSERT_EQ(setup(session_->host, context_, state, SetupServices{}), std::nullopt); });
  ASSERT_TRUE(testing::wait_until([&] { return hung.registrations_held() == 1; }));

  EXPECT_EQ(session_->run_in_page("settings", "return await __QUINTAVA__.invoke('echo', { n: 1 })"),
            nlohmann::json({{"n", 1}}));
  EXPECT_FALSE(host().window("settings")->visible) << "answered while the registration still waited";
  EXPECT_TRUE(testing::wait_until([&] { return host().window("settings")->visible; }));
  EXPECT_FALSE(host().tray_reachable());
}

// Any program of the session can call the menu: a click counts only from a tray host (here the
// watcher's owner), once per call (the first of the first events), and not again within half a
// second; a flood of clicks in one call is not read past its first events, and the loop goes on
// answering.
TEST_F(DesktopTrayTest, ClicksCountOnlyAsATrayHostSendsThem) {
  FakeTrayHost tray;
  std::mutex lock;
  std::vector<std::string> chosen;
  host().on_tray_menu_event([&](const std::string& id) {
    std::lock_guard guard(lock);
    chosen.push_back(id);
  });
  ASSERT_TRUE(host().create_tray(tray_icon(tray_status_text("Ctrl + Win"))));
  ASSERT_TRUE(testing::wait_until([&] { return tray.items().size() == 1; }));
  const std::string item = tray.items()[0];
  auto chosen_now = [&] {
    host().run_on_loop([] {});
    std::lock_guard guard(lock);
    return chosen;
  };
  constexpr int meeting = 4, history = 6, settings = 7;

  // Another program of the session starts no meeting, whether or not it read the menu first (as a
  // host does before it shows it), and however many read it meanwhile.
  for (bool reads_first : {false, true}) {
    testing::BusThread stranger;
    if (reads_first) {
      GVariant* layout = call_menu(stranger, item, "GetLayout", menu_layout_arguments(), "(u(ia{sv}av))");
      ASSERT_TRUE(layout);
      g_variant_unref(layout);
    }
    GVariant* done = call_menu(stranger, item, "Event",
                               g_variant_new("(isvu)", meeting, "clicked", g_variant_new_string(""), 0u), nullptr);
    ASSERT_TRUE(done);
    g_variant_unref(done);
  }
  EXPECT_TRUE(chosen_now().empty());

  ASSERT_FALSE(read_menu(tray, item).empty());
  GVariantBuilder flood;
  g_variant_builder_init(&flood, G_VARIANT_TYPE("a(isvu)"));
  for (int i = 0; i < 20000; ++i)
    g_variant_builder_add(&flood, "(isvu)", i % 2 ? settings : history, "clicked", g_variant_new_string(""), 0u);
  GVariant* errors = tray.call(item, "/MenuBar", "com.canonical.dbusmenu", "EventGroup", g_variant_new("(a(isvu))", &flood),
                               "(ai)");
  ASSERT_TRUE(errors);
  g_variant_unref(errors);
  GVariant* again = tray.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", settings, "clicked", g_variant_new_string(""), 0u), nullptr);
  ASSERT_TRUE(again);
  g_variant_unref(again);
  EXPECT_EQ(chosen_now(), std::vector<std::string>{"history"});
  EXPECT_EQ(read_menu(tray, item).size(), 11u) << "the menu answers on";
}

// Eight programs reading the menu as fast as they can, all the while: the host's clicks still count.
TEST_F(DesktopTrayTest, ReadersOfTheMenuDoNotLockTheHostOut) {
  FakeTrayHost tray;
  std::mutex lock;
  std::vector<std::string> chosen;
  host().on_tray_menu_event([&](const std::string& id) {
    std::lock_guard guard(lock);
    chosen.push_back(id);
  });
  ASSERT_TRUE(host().create_tray(tray_icon(tray_status_text("Ctrl + Win"))));
  ASSERT_TRUE(testing::wait_until([&] { return tray.items().size() == 1; }));
  const std::string item = tray.items()[0];
  ASSERT_FALSE(read_menu(tray, item).empty());

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      testing::BusThread reader;
      while (!stop) {
        for (const char* method : {"GetLayout", "AboutToShow"}) {
          GVariant* reply = std::string_view(method) == "GetLayout"
                                ? call_menu(reader, item, method, menu_layout_arguments(), "(u(ia{sv}av))")
                                : call_menu(reader, item, method, g_variant_new("(i)", 0), "(b)");
          if (reply) g_variant_unref(reply);
        }
        ++reads;
      }
    });
  }
  ASSERT_TRUE(testing::wait_until([&] { return reads > 200; }));
  constexpr int settings = 7;
  GVariant* done = tray.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", settings, "clicked", g_variant_new_string(""), 0u), nullptr);
  ASSERT_TRUE(done);
  g_variant_unref(done);
  const bool taken = testing::wait_until([&] {
    std::lock_guard guard(lock);
    return !chosen.empty();
  });
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(taken);
  host().run_on_loop([] {});
  std::lock_guard guard(lock);
  EXPECT_EQ(chosen, std::vector<std::string>{"settings"});
}

// A program of the test's in a process group of its own (with the helpers it starts: xfce4-panel's
// plugins run in processes of their own), all ended when dropped.
class Started {
 public:
  explicit Started(std::vector<std::string> argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Started() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

 private:
  pid_t pid_ = -1;
};

int shell(const std::string& command) { return std::system(command.c_str()); }

// A desktop panel of Debian's, started on the test's desktop as a user's session has it: a panel
// along the top with only its tray in it. xfce4-panel's tray (the systray plugin) and lxqt-panel's
// (the statusnotifier plugin) are each the session's watcher and its host; lxqt-panel also takes a
// host's name. xfce4-panel reads its settings through xfconfd, which the test's bus does not start.
class Panel {
 public:
  enum class Kind { xfce, lxqt };
  explicit Panel(Kind kind) {
    const std::string config = "XDG_CONFIG_HOME=" + folder_.path().string();
    if (kind == Kind::xfce) {
      const auto channels = folder_.path() / "xfce4" / "xfconf" / "xfce-perchannel-xml";
      std::filesystem::create_directories(channels);
      std::ofstream(channels / "xfce4-panel.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty"><property name="plugin-1" type="string" value="systray"/></property>
</channel>
)";
      settings_.emplace(std::vector<std::string>{"env", config, "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"});
      panel_.emplace(std::vector<std::string>{"env", config, "NO_AT_BRIDGE=1", "xfce4-panel"});
    } else {
      std::filesystem::create_directories(folder_.path() / "lxqt");
      std::ofstream(folder_.path() / "lxqt" / "panel.conf")
          << "[General]\n__userfile__=true\npanels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\n"
             "panelSize=32\niconSize=22\nalignment=-1\n\n[statusnotifier]\ntype=statusnotifier\n";
      panel_.emplace(std::vector<std::string>{"env", config, "NO_AT_BRIDGE=1", "lxqt-panel"});
    }
  }

 private:
  testing_support::TempDir folder_;
  std::optional<Started> settings_, panel_;
};

// The panel's window (a dock) on the desktop; None until it is shown.
Window panel_window(const testing::XProbe& x) {
  for (long window : x.numbers(x.root(), "_NET_CLIENT_LIST")) {
    const auto types = x.atoms(static_cast<Window>(window), "_NET_WM_WINDOW_TYPE");
    if (std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_DOCK") != types.end() &&
        x.viewable(static_cast<Window>(window)))
      return static_cast<Window>(window);
  }
  return None;
}

// Whether a menu is open: a window over all others (override-redirect) of a menu's height.
bool menu_shown(const testing::XProbe& x) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x.display(), x.root(), &root, &parent, &children, &count)) return false;
  bool shown = false;
  for (unsigned i = 0; i < count && !shown; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x.display(), children[i], &attributes) && attributes.override_redirect &&
        attributes.map_state == IsViewable && attributes.height >= 100)
      shown = true;
  }
  if (children) XFree(children);
  return shown;
}

// The user's way: the tray icon of a real panel clicked with the pointer opens the program's menu,
// and "Settings…" chosen there with the keys comes back as the menu's choice.
TEST_F(DesktopTrayTest, ARealPanelsClicksCount) {
  for (const auto& [kind, program] : {std::pair{Panel::Kind::xfce, "xfce4-panel"}, std::pair{Panel::Kind::lxqt, "lxqt-panel"}}) {
    SCOPED_TRACE(program);
    if (shell(std::string("command -v ") + program + " >/dev/null") != 0)
      GTEST_SKIP() << program << " is not installed: scripts/bootstrap installs it";
    session_.reset();
    testing::BusThread bus;
    auto watcher_runs = [&] {
      GVariant* reply = g_dbus_connection_call_sync(bus.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner",
                                                    g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      gboolean owned = FALSE;
      if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
      }
      return owned == TRUE;
    };
    // The last panel's watcher has gone (a new panel would take the host's part under it).
    ASSERT_TRUE(testing::wait_until([&] { return !watcher_runs(); }, 60s)) << "a watcher still runs";
    Panel panel(kind);
    ASSERT_TRUE(testing::wait_until(watcher_runs, 60s)) << "no watcher";
    session_ = std::make_unique<DesktopHostSession>(page_host_setup(context_));
    ASSERT_TRUE(session_->host) << session_->error;
    std::mutex lock;
    std::vector<std::string> chosen;
    host().on_tray_menu_event([&](const std::string& id) {
      std::lock_guard guard(lock);
      chosen.push_back(id);
    });
    ASSERT_TRUE(host().create_tray(tray_icon(tray_status_text("Ctrl + Win"))));
    ASSERT_TRUE(testing::wait_until([&] { return host().tray_reachable(); }, 30s));

    testing::XProbe x;
    Window dock = None;
    ASSERT_TRUE(testing::wait_until([&] { return (dock = panel_window(x)) != None; }, 30s));
    const auto place = x.geometry(dock);
    const std::string icon_x = std::to_string(place.x + 16), icon_y = std::to_string(place.y + place.height / 2);
    auto any_chosen = [&] {
      std::lock_guard guard(lock);
      return !chosen.empty();
    };
    // The icon shows once the panel has read the item, and a menu takes keys once it has grabbed
    // them: until a choice comes, the menu is closed and the click tried again.
    EXPECT_TRUE(testing::wait_until([&] {
      shell("xdotool key Escape mousemove " + icon_x + " " + icon_y + " click 3");
      if (!testing::wait_until([&] { return menu_shown(x); }, 5s)) return false;
      std::this_thread::sleep_for(500ms);
      // The enabled items from the top: Paste Last Dictation, Start Meeting Notes, Meeting Notes…,
      // History…, Settings….
      shell("xdotool key --delay 150 Down Down Down Down Down Return");
      return testing::wait_until(any_chosen, 10s);
    }, 120s)) << "no choice came from the panel's menu";
    host().run_on_loop([] {});
    std::vector<std::string> taken;
    {
      std::lock_guard guard(lock);
      taken = chosen;
    }
    session_.reset();
    EXPECT_EQ(taken, std::vector<std::string>{"settings"});
  }
}

TEST_F(DesktopTrayTest, ANotificationReachesTheNotificationServiceWithTheProgramsIcon) {
  FakeNotificationService service;
  host().notify({"Notes ready: Weekly sync", "2 action items"});
  host().notify({"Couldn't write notes for \xff", "No speech was recorded."});
  ASSERT_TRUE(testing::wait_until([&] { return service.shown().size() == 2; }));
  const auto shown = service.shown();
  EXPECT_EQ(shown[0].app_name, "Quintava");
  EXPECT_EQ(shown[0].summary, "Notes ready: Weekly sync");
  EXPECT_EQ(shown[0].body, "2 action items");
  EXPECT_TRUE(shown[0].has_image);
  EXPECT_EQ(shown[1].summary, "Couldn't write notes for \uFFFD") << "a stray byte does not lose the notification";
  EXPECT_EQ(host().notifications().size(), 2u);
}

}  // namespace
}  // namespace quintava::platform::lnx
