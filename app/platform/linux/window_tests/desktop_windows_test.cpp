// The three windows as the X server and the window manager see them: made hidden, each option of the
// configuration applied (type, on top, taskbar and pager entries, decorations, size, minimum size,
// place), the recording bar and the call prompt placed by their rules and never taking the focus,
// the bar letting clicks through, and the settings window hidden by a close.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <X11/Xatom.h>

#include "desktop_host_session.h"
#include "dictation/pill.h"
#include "meetings/call_detection.h"
#include "pages/config.h"
#include "pages/page_table.h"
#include "pages/settings_window.h"
#include "platform/linux/web_engine.h"
#include "platform/linux/tests/bar_states.h"
#include "private_desktop.h"
#include "testing/wait.h"
#include "x_probe.h"

namespace quintava::platform::lnx {
namespace {

using testing::DesktopHostSession;
using testing::XProbe;

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class DesktopWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINTAVA_NEED_DESKTOP();
    session_ = std::make_unique<DesktopHostSession>(page_host_setup(build_app_context(embedded_pages())));
    ASSERT_TRUE(session_->host) << session_->error;
    x_ = std::make_unique<XProbe>();
  }

  GtkHost& host() { return *session_->host; }

  Window shown(const std::string& label) {
    const Window window = session_->shown(label, *x_);
    EXPECT_NE(window, None) << label << " is not shown";
    return window;
  }

  // A white window of the test's own, 100 px larger than the width x height place at (x, y) on
  // each side, with the focus: what a cut window must show around its shape.
  Window white_window_around(int x, int y, int width, int height) {
    const Window under = x_->make_target(x - 100, y - 100, width + 200, height + 200);
    EXPECT_TRUE(testing::wait_until([&] { return x_->active_window() == under; }));
    return under;
  }

  // Each corner of the width x height window at (x, y) shows the white window under it.
  void expect_white_corners(int x, int y, int width, int height, const std::string& what) {
    const int last_x = x + width - 1, last_y = y + height - 1;
    const std::pair<int, int> corners[] = {{x, y}, {last_x, y}, {x, last_y}, {last_x, last_y}};
    for (const auto& [cx, cy] : corners)
      EXPECT_TRUE(testing::wait_until([&] { return x_->screen_colour(cx, cy) == 0xffffff; }))
          << what << ": (" << cx - x << ", " << cy - y << ") of the window shows " << std::hex
          << x_->screen_colour(cx, cy);
  }

  static bool dark(unsigned long c) { return (c >> 16 & 0xff) < 0x40 && (c >> 8 & 0xff) < 0x40 && (c & 0xff) < 0x40; }

  std::unique_ptr<DesktopHostSession> session_;
  std::unique_ptr<XProbe> x_;
};

TEST_F(DesktopWindowsTest, TheSettingsWindowIsAnOrdinaryWindowCentredAtItsSizeAndTakesTheFocus) {
  for (const char* label : {"settings", "pill", "offer"}) {
    auto state = host().window(label);
    ASSERT_TRUE(state) << label;
    EXPECT_FALSE(state->visible) << label << " is made hidden";
  }
  const Window settings = shown("settings");
  EXPECT_TRUE(has(x_->atoms(settings, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_NORMAL"));
  const auto states = x_->atoms(settings, "_NET_WM_STATE");
  EXPECT_FALSE(has(states, "_NET_WM_STATE_ABOVE"));
  EXPECT_FALSE(has(states, "_NET_WM_STATE_SKIP_TASKBAR"));

  const auto client = x_->geometry(settings);
  EXPECT_EQ(client.width, 1060);
  EXPECT_EQ(client.height, 720);
  // Framed by the window manager (a title bar and border), centred on the work area give or take
  // the frame, which GTK does not know before the window shows.
  const auto frame = x_->geometry(x_->frame(settings));
  EXPECT_GT(frame.height, client.height) << "decorated";
  const auto work = x_->numbers(x_->root(), "_NET_WORKAREA");
  ASSERT_GE(work.size(), 4u);
  EXPECT_NEAR(frame.x + frame.width / 2.0, work[0] + work[2] / 2.0, (frame.width - client.width) / 2.0 + 1);
  EXPECT_NEAR(frame.y + frame.height / 2.0, work[1] + work[3] / 2.0, (frame.height - client.height) / 2.0 + 1);

  const auto hints = x_->size_hints(settings);
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 860);
  EXPECT_EQ(hints.min_height, 560);
  EXPECT_FALSE((hints.flags & PMaxSize) && hints.max_width == hints.min_width) << "resizable";

  EXPECT_TRUE(testing::wait_until([&] { return x_->active_window() == settings; })) << "shown with the focus";
  EXPECT_TRUE(testing::wait_until([&] { return host().window("settings")->focused; }));
  const auto state = host().window("settings");
  EXPECT_EQ(state->width, 1060);
  EXPECT_EQ(state->height, 720);
}

TEST_F(DesktopWindowsTest, TheBarAndThePromptStayOnTopOutOfTheTaskbarAtTheirPlacesAndLeaveTheFocus) {
  // The user works in a window of their own, which stays focused while the overlays show.
  const Window target = x_->make_target(500, 760, 900, 300);
  ASSERT_TRUE(testing::wait_until([&] { return x_->active_window() == target; }));

  const Monitor monitor = host().primary_monitor();
  EXPECT_EQ(monitor.width, testing::PrivateDesktop::width);
  EXPECT_EQ(monitor.height, testing::PrivateDesktop::height);
  EXPECT_EQ(monitor.scale, 1.0);
  struct Case {
    std::string label;
    std::pair<int, int> place;
    int width, height;
  };
  const auto [bar_x, bar_y] = pill_position(monitor);
  const Case cases[] = {{"pill", {bar_x, bar_y}, 460, 140}, {"offer", offer_position(monitor), 380, 96}};
  EXPECT_EQ(cases[0].place, std::make_pair(730, 870));
  EXPECT_EQ(cases[1].place, std::make_pair(1540, 24));

  for (const auto& c : cases) {
    host().set_position(c.label, c.place.first, c.place.second);
    if (c.label == "pill") host().set_click_through(c.label, true);
    const Window window = shown(c.label);
    EXPECT_TRUE(has(x_->atoms(window, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_NOTIFICATION")) << c.label;
    EXPECT_TRUE(testing::wait_until([&] {
      const auto states = x_->atoms(window, "_NET_WM_STATE");
      return has(states, "_NET_WM_STATE_ABOVE") && has(states, "_NET_WM_STATE_SKIP_TASKBAR") &&
             has(states, "_NET_WM_STATE_SKIP_PAGER");
    })) << c.label;
    const auto client = x_->geometry(window);
    EXPECT_EQ(client.x, c.place.first) << c.label;
    EXPECT_EQ(client.y, c.place.second) << c.label;
    EXPECT_EQ(client.width, c.width) << c.label;
    EXPECT_EQ(client.height, c.height) << c.label;
    const auto frame = x_->geometry(x_->frame(window));
    EXPECT_EQ(frame.height, client.height) << c.label << " has no title bar";
    const auto hints = x_->size_hints(window);
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                hints.min_height == hints.max_height)
        << c.label << " is not resizable";
    const auto state = host().window(c.label);
    EXPECT_EQ(std::make_pair(state->x, state->y), c.place) << c.label;
    EXPECT_EQ(x_->active_window(), target) << c.label << " took the focus";
  }

  // The bar lets clicks through to the window below it; the prompt takes its own.
  EXPECT_EQ(x_->input_rectangles(session_->x_window("pill")), 0);
  EXPECT_GT(x_->input_rectangles(session_->x_window("offer")), 0);
  EXPECT_TRUE(host().window("pill")->click_through);
  const int before = x_->clicks(target);
  x_->click(bar_x + 230, bar_y + 70);
  EXPECT_TRUE(testing::wait_until([&] { return x_->clicks(target) > before; })) << "the click went through the bar";
  EXPECT_EQ(x_->active_window(), target);
}

// Windows are placed on the work area as the window manager states it now: a panel that comes along
// the top of the screen moves the prompt placed at the work area's top down below it.
TEST_F(DesktopWindowsTest, PlacesFollowTheWorkAreaWhenAPanelComes) {
  const Monitor before = host().primary_monitor();
  host().set_position("offer", 10, 0);
  Window prompt = shown("offer");
  EXPECT_TRUE(testing::wait_until([&] { return x_->geometry(prompt).y == 0; }));
  host().hide("offer");

  Display* d = x_->display();
  const Window panel = XCreateSimpleWindow(d, x_->root(), 0, 0, before.width, 40, 0, 0, 0x333333);
  const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d, panel, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock), 1);
  const long strut[12] = {0, 0, 40, 0, 0, 0, 0, 0, 0, before.width - 1, 0, 0};
  XChangeProperty(d, panel, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  XMapWindow(d, panel);
  XSync(d, False);

  EXPECT_TRUE(testing::wait_until([&] { return host().primary_monitor().height == before.height - 40; }));
  host().set_position("offer", 10, 0);
  prompt = shown("offer");
  EXPECT_TRUE(testing::wait_until([&] { return x_->geometry(prompt).y == 40; })) << x_->geometry(prompt).y;
  EXPECT_EQ(host().window("offer")->y, 0);
  XDestroyWindow(d, panel);
  XSync(d, False);
}

// Without a compositing manager (the test desktop has none) nothing blends a see-through window:
// around the bar's capsule, the screen shows the window under the bar, never black, in the wave's
// short capsule and a message's long one; the capsule itself is the bar's dark.
TEST_F(DesktopWindowsTest, WithoutACompositingManagerTheBarShowsTheWindowUnderItAroundItsCapsule) {
  const auto [bar_x, bar_y] = pill_position(host().primary_monitor());
  const Window under = white_window_around(bar_x, bar_y, 460, 140);
  host().recording_bar()->place(PillPlace{bar_x, bar_y});
  const Window bar = shown("pill");
  EXPECT_TRUE(host().window("pill")->click_through);
  const char* states[] = {
      R"({"phase":"recording","level":0.6,"mode":"dictation","locked":false,"message":"","theme":"fluid","accent":"#FF6FB5","scale":1,"elapsed":1.2})",
      R"({"phase":"done","level":0,"mode":"","locked":false,"message":"Put the meeting on Thursday afternoon, and send the notes","theme":"fluid","accent":"#FF6FB5","scale":1,"elapsed":0})",
  };
  for (const char* state : states) {
    host().recording_bar()->update(pill_of(state));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the bar's transitions
    // The capsule is the window's cut: a short one around the wave, a long one around a message.
    std::optional<std::array<int, 4>> box;
    ASSERT_TRUE(testing::wait_until([&] {
      box = x_->shape_extents(bar);
      return box && (*box)[2] - (*box)[0] > (state == states[0] ? 100 : 300);
    })) << state;
    const int left = bar_x + (*box)[0], top = bar_y + (*box)[1];
    const int right = bar_x + (*box)[2] - 1, bottom = bar_y + (*box)[3] - 1;
    expect_white_corners(bar_x, bar_y, 460, 140, state);
    // Just inside the capsule's corners and beside it.
    expect_white_corners(left + 1, top + 1, right - left - 1, bottom - top - 1, state);
    const int beside_x = left - 3, beside_y = (top + bottom) / 2;
    EXPECT_TRUE(testing::wait_until([&] { return x_->screen_colour(beside_x, beside_y) == 0xffffff; }))
        << state << ": beside the capsule the screen shows " << std::hex << x_->screen_colour(beside_x, beside_y);
    EXPECT_TRUE(dark(x_->screen_colour((left + right) / 2, top + 3))) << state << ": the capsule shows "
                                                                      << std::hex << x_->screen_colour((left + right) / 2, top + 3);
  }
  XDestroyWindow(x_->display(), under);
  XSync(x_->display(), False);
}

// The bar stays while states come and hides itself once "hidden" has stood for a moment.
TEST_F(DesktopWindowsTest, TheBarHidesItselfAfterAHiddenState) {
  // As the program shows it: the state follows the showing at once.
  host().recording_bar()->show();
  host().recording_bar()->update(pill_of(R"({"phase":"recording","level":0.5,"scale":1})"));
  shown("pill");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(host().window("pill")->visible);
  host().recording_bar()->update(pill_of(R"({"phase":"hidden"})"));
  EXPECT_TRUE(testing::wait_until([&] { return !host().window("pill")->visible; }));
}

// The call prompt's card is cut out the same way: the corners of its window show the window under
// it, not black.
TEST_F(DesktopWindowsTest, WithoutACompositingManagerTheCallPromptShowsTheWindowUnderItsCorners) {
  const int x = 500, y = 400;  // away from the screen's edge, where the window manager keeps the frames
  const Window under = white_window_around(x, y, 380, 96);
  host().set_position("offer", x, y);
  const Window offer = shown("offer");
  EXPECT_TRUE(testing::wait_until([&] { return x_->shaped(offer); }));
  expect_white_corners(x, y, 380, 96, "the call prompt");
  XDestroyWindow(x_->display(), under);
  XSync(x_->display(), False);
}

// A compositing manager that starts blends the bar from its next showing (a see-through window, not
// cut); once it ends, the bar is cut again. Around the bar the screen shows the window under
// it throughout.
TEST_F(DesktopWindowsTest, TheBarFollowsTheCompositingManager) {
  const auto [bar_x, bar_y] = pill_position(host().primary_monitor());
  const Window under = white_window_around(bar_x, bar_y, 460, 140);
  host().set_position("pill", bar_x, bar_y);
  host().set_click_through("pill", true);
  const Atom manager = XInternAtom(x_->display(), "_NET_WM_CM_S0", False);
  const auto composited = [&] {
    bool yes = false;
    host().run_on_loop([&] { yes = gdk_screen_is_composited(gdk_screen_get_default()); });
    return yes;
  };
  const auto show_bar = [&](bool cut, const char* when) {
    const Window bar = shown("pill");
    host().recording_bar()->update(pill_of(R"({"phase":"recording","level":0.5,"scale":1})"));
    EXPECT_EQ(x_->shaped(bar), cut) << when;
    expect_white_corners(bar_x, bar_y, 460, 140, when);
    // The capsule is drawn (its upper middle, clear of the wave): the wave alone stands 117 wide
    // and 30 high, centred 18 above the window's lower edge.
    const int x = bar_x + 230, y = bar_y + 140 - 18 - 30 + 3;
    EXPECT_TRUE(testing::wait_until([&] { return dark(x_->screen_colour(x, y)); }))
        << when << ": the capsule shows " << std::hex << x_->screen_colour(x, y);
    host().hide("pill");
    ASSERT_TRUE(testing::wait_until([&] { return !host().window("pill")->visible; }));
  };

  show_bar(true, "no compositing manager");
  const pid_t compositor = fork();
  if (compositor == 0) {
    execl("/usr/bin/xcompmgr", "xcompmgr", nullptr);
    _exit(127);
  }
  ASSERT_TRUE(testing::wait_until([&] { return XGetSelectionOwner(x_->display(), manager) != None && composited(); }))
      << "xcompmgr did not start";
  show_bar(false, "a compositing manager");
  kill(compositor, SIGTERM);
  waitpid(compositor, nullptr, 0);
  ASSERT_TRUE(testing::wait_until([&] { return !composited(); }));
  show_bar(true, "the compositing manager ended");
  XDestroyWindow(x_->display(), under);
  XSync(x_->display(), False);
}

// The bar comes and goes whole: while it hides after a message, the screen never shows the bar's
// dark capsule without what it shows. Where the window is cut to the capsule the bar goes whole
// at once: its message or the window under it. Where a compositing manager blends it, it fades as a
// whole (showing the wave, as its state "hidden" asks). Shown again, its wave shows with the capsule
// from the first picture on.
TEST_F(DesktopWindowsTest, TheBarComesAndGoesWholeWithAndWithoutACompositingManager) {
  const auto [bar_x, bar_y] = pill_position(host().primary_monitor());
  const Window under = white_window_around(bar_x, bar_y, 460, 140);
  host().recording_bar()->place(PillPlace{bar_x, bar_y});
  const char* cancelled =
      R"({"phase":"done","level":0,"mode":"","locked":false,"message":"Cancelled","theme":"fluid","accent":"#FF6FB5","scale":1,"elapsed":0})";
  const char* hidden =
      R"({"phase":"hidden","level":0,"mode":"","locked":false,"message":"","theme":"","accent":"","scale":0,"elapsed":0})";
  const char* recording =
      R"({"phase":"recording","level":0.5,"mode":"dictation","locked":false,"message":"","theme":"fluid","accent":"#FF6FB5","scale":1,"elapsed":0})";
  // What the screen shows in a band inside the capsule, both the message's and the wave's (they
  // stand 30 high, 18 above the window's lower edge, and are at least 110 wide): the capsule's dark,
  // and what is lighter (the message or the wave on it, or the window under the bar). A picture in
  // which the window under the bar is not white beside it, far from the capsule, its shadow and
  // glow, caught the compositing manager repainting the screen, and counts as none. Black is not
  // the bar's: it is the window manager's frame around the bar's window, which shows for the moment
  // the manager takes to follow the window's new cut or its hiding.
  struct Seen {
    int dark = 0, light = 0;
  };
  const auto look = [&] {
    const int width = 260, height = 14;
    const auto area = x_->screen_area(bar_x, bar_y + 100, width, height);
    Seen seen;
    for (int y = 0; y < height; ++y) {
      for (int x = 10; x < 40; ++x)
        if (area[y * width + x] != 0xffffff) return Seen{};
      for (int x = 200; x < 260; ++x) {
        const unsigned long c = area[y * width + x];
        if (c != 0) ++(dark(c) ? seen.dark : seen.light);
      }
    }
    return seen;
  };
  const auto watch = [&](const char* when, bool cut) {
    SCOPED_TRACE(when);
    const Window bar = shown("pill");
    host().recording_bar()->update(pill_of(cancelled));
    Seen message;
    ASSERT_TRUE(testing::wait_until([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const Seen before = message;
      message = look();
      return message.dark > 300 && message.light > 50 && message.light == before.light;
    })) << "the message shows and stands still";

    // Going: pictures as fast as the X server gives them until the window has been hidden a while.
    host().recording_bar()->update(pill_of(hidden));
    // A window that never hides (or never shows, below) ends the watching after a generous while.
    const auto give_up = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(30); };
    int pictures = 0, empty = 0;
    bool hides = false;
    for (auto gone = give_up(); std::chrono::steady_clock::now() < gone;) {
      const Seen seen = look();
      ++pictures;
      empty += seen.dark > 0 && seen.light < (cut ? message.light * 9 / 10 : 20);
      if (!hides && !x_->viewable(bar)) {
        hides = true;
        gone = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      }
    }
    EXPECT_TRUE(hides) << "the window hides";
    EXPECT_EQ(empty, 0) << "of " << pictures << " pictures while the bar went, these showed the capsule without what it showed";
    EXPECT_EQ(look().dark, 0) << "the bar is gone";

    // Coming: from the window's showing, before and after its state comes.
    host().show("pill");
    bool sent = false;
    pictures = empty = 0;
    for (auto end = give_up(); std::chrono::steady_clock::now() < end;) {
      const Seen seen = look();
      ++pictures;
      empty += seen.dark > 0 && seen.light < 20;
      if (!sent && x_->viewable(bar)) {
        host().recording_bar()->update(pill_of(recording));
        sent = true;
        end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
      }
    }
    EXPECT_TRUE(sent) << "the window shows";
    EXPECT_EQ(empty, 0) << "of " << pictures << " pictures while the bar came, these showed the capsule without its wave";
    EXPECT_GT(look().dark, 300) << "the bar shows";
    host().hide("pill");
    ASSERT_TRUE(testing::wait_until([&] { return !host().window("pill")->visible; }));
  };

  watch("no compositing manager: the window is cut to the capsule", true);
  const pid_t compositor = fork();
  if (compositor == 0) {
    execl("/usr/bin/xcompmgr", "xcompmgr", nullptr);
    _exit(127);
  }
  const Atom manager = XInternAtom(x_->display(), "_NET_WM_CM_S0", False);
  ASSERT_TRUE(testing::wait_until([&] { return XGetSelectionOwner(x_->display(), manager) != None; }))
      << "xcompmgr did not start";
  ASSERT_TRUE(testing::wait_until([&] {
    bool composited = false;
    host().run_on_loop([&] { composited = gdk_screen_is_composited(gdk_screen_get_default()); });
    return composited;
  }));
  watch("a compositing manager: the window is see-through", false);
  kill(compositor, SIGTERM);
  waitpid(compositor, nullptr, 0);
  XDestroyWindow(x_->display(), under);
  XSync(x_->display(), False);
}

TEST_F(DesktopWindowsTest, AClosedSettingsWindowHidesAndComesBackRestoredAndFocused) {
  host().on_window_event("settings", [this](WindowEvent& event) { on_settings_window_event(host(), event); });
  const Window settings = shown("settings");
  x_->request_close(settings);
  ASSERT_TRUE(testing::wait_until([&] { return !host().window("settings")->visible; }));
  EXPECT_FALSE(x_->viewable(settings));

  show_settings_window(host());
  ASSERT_TRUE(testing::wait_until([&] { return x_->viewable(settings) && x_->active_window() == settings; }));
  host().minimize("settings");
  ASSERT_TRUE(testing::wait_until([&] { return host().window("settings")->minimised; }));
  EXPECT_TRUE(has(x_->atoms(settings, "_NET_WM_STATE"), "_NET_WM_STATE_HIDDEN"));
  // A busy window manager restores the window a while after it is asked to: here it is held still
  // until the program has asked for the restore and the focus.
  const pid_t manager = testing::PrivateDesktop::get().window_manager_pid();
  ASSERT_EQ(kill(manager, SIGSTOP), 0);
  show_settings_window(host());
  session_->x_window("settings");  // runs on the window's loop after the requests
  ASSERT_EQ(kill(manager, SIGCONT), 0);
  EXPECT_TRUE(testing::wait_until([&] {
    return !host().window("settings")->minimised && host().window("settings")->focused &&
           x_->active_window() == settings;
  }));

  // A window without a close handler is destroyed by a close.
  const Window offer = shown("offer");
  x_->request_close(offer);
  EXPECT_TRUE(testing::wait_until([&] { return !host().window("offer"); }));
}

// An X error on the windows' display that nothing waits for (a request on a window that is gone;
// a picture larger than X can hold, as WebKit asked for the popup of a microphone named with
// 10,000 characters) is written to standard error and ends nothing: the windows go on.
TEST_F(DesktopWindowsTest, AnXErrorIsWrittenAndTheProgramGoesOn) {
  std::fflush(stderr);
  const int kept = dup(2);
  FILE* capture = std::tmpfile();
  dup2(fileno(capture), 2);
  ASSERT_TRUE(host().run_on_loop([&] {
    Display* x = gdk_x11_get_default_xdisplay();
    const Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(x, gone);
    XMapWindow(x, gone);
    XCreatePixmap(x, DefaultRootWindow(x), 40000, 40000, 24);
    XSync(x, False);
  }));
  host().run_on_loop([] {});  // after what the loop does next
  std::fflush(stderr);
  dup2(kept, 2);
  close(kept);
  std::string written;
  std::rewind(capture);
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, capture)) written.append(chunk, n);
  std::fclose(capture);
  EXPECT_NE(written.find("X error: BadWindow"), std::string::npos) << written;
  EXPECT_NE(written.find("X error: BadAlloc"), std::string::npos) << written;
  const Window settings = shown("settings");
  EXPECT_TRUE(x_->viewable(settings));
}

}  // namespace
}  // namespace quintava::platform::lnx
