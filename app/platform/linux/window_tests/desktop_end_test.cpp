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

// Asks for the menu's layout (as a tray host does before it shows the menu), then clicks `id`.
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

}  // namespace
}  // namespace quintava
