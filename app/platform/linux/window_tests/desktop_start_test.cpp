// The program on the Linux desktop says at its start how to reach it: through the tray icon where a
// tray host shows it, else through the settings window. The program runs as its own process on the
// test process's desktop, whose bus has the test's tray host, or none.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

#include "bus_services.h"
#include "private_desktop.h"
#include "records/settings.h"
#include "testing/quintava_process.h"
#include "testing/wait.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;

TEST(DesktopStart, TheStartLineSaysWhetherTheTrayReachesTheProgram) {
  QUINTAVA_NEED_DESKTOP();
  if (!std::getenv("QUINTAVA_TEST_SOUND_SERVER")) GTEST_SKIP() << "needs the sound server of scripts/test";
  const struct {
    bool tray_host;
    const char* said;
  } cases[] = {
      // (The tray host's answer comes through the event loop, after the set-up that makes the tray.)
      {true, "in any application to dictate; the tray icon's menu has the rest."},
      {false, "No tray shows Quintava's icon on this desktop: its settings window opens at every start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::optional<testing::FakeTrayHost> tray;
    if (c.tray_host) tray.emplace();
    testing_support::TempDir root;
    testing::Installation installation{root.path()};
    Settings settings = default_settings();
    settings.onboarded = true;
    settings.sounds = false;
    testing_support::write_file(installation.data_dir() / "settings.json", serialize_settings_pretty(settings));

    testing::Program program(installation, "start", {{"QUINTAVA_PLATFORM", "linux"}});
    ASSERT_TRUE(testing::wait_until(
        [&] { return program.out().find("Quintava is running.") != std::string::npos || !program.running(); }, 60s))
        << program.err();
    EXPECT_NE(program.out().find(c.said), std::string::npos) << program.out();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(60s), 0) << program.err();
  }
}

}  // namespace
}  // namespace quintava
