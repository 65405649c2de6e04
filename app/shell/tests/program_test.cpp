// The program as a user runs it: started as its own process with a private data folder, driven
// through its control surface, and ended by the tray, by Ctrl+C or by a failure of its start.
#include <gtest/gtest.h>

#include "testing/quintava_process.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using testing::Installation;
using testing::Program;

class ProgramTest : public ::testing::Test {
 protected:
  testing_support::TempDir root_;
  Installation installation_{root_.path()};
};

TEST_F(ProgramTest, FirstStartShowsTheSettingsWindowAndTheTrayQuitEndsWithZeroWritingNothing) {
  Program program(installation_, "first");
  ASSERT_TRUE(program.wait_ready()) << program.err();

  auto tray = program.control("GET", "/__control/tray");
  ASSERT_TRUE(tray);
  EXPECT_EQ((*tray)["items"].size(), 11u);
  EXPECT_EQ((*tray)["items"][0]["text"], "Hold Ctrl + Win to dictate \u00B7 tap for hands-free");
  auto settings = program.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE((*settings)["visible"].get<bool>()) << "onboarded is false on a first start";
  EXPECT_NE(program.out().find("/settings.html?token="), std::string::npos) << program.out();
  // The setup hook records the first start; its files are in place before the snapshot.
  ASSERT_TRUE(testing::wait_for_file(installation_.data_dir() / "milestones.json"));
  EXPECT_EQ(testing_support::read_file(installation_.data_dir() / "milestones.json"), R"({"installed":[0,false]})");
  EXPECT_TRUE(std::filesystem::exists(installation_.data_dir() / "installed-at"));

  const auto before = testing::folder_contents(root_.path() / "config");
  program.control("POST", "/__control/tray/quit/click");  // the process may end before it answers
  EXPECT_EQ(program.wait_exit(20s), 0);
  EXPECT_EQ(testing::folder_contents(root_.path() / "config"), before) << "quitting saves nothing";
}

TEST_F(ProgramTest, ASecondStartShowsTheRunningInstancesWindowAndLeavesWithZero) {
  Program first(installation_, "first");
  ASSERT_TRUE(first.wait_ready()) << first.err();
  ASSERT_TRUE(first.control("POST", "/__control/windows/settings/close"));
  ASSERT_TRUE(first.control("POST", "/__control/windows/settings/show"));
  ASSERT_TRUE(first.control("POST", "/__control/windows/settings/minimize"));

  Program second(installation_, "second");
  EXPECT_EQ(second.wait_exit(30s), 0) << second.err();
  EXPECT_NE(second.err().find("already running"), std::string::npos) << second.err();
  auto settings = first.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE((*settings)["visible"].get<bool>());
  EXPECT_FALSE((*settings)["minimised"].get<bool>());
  EXPECT_TRUE((*settings)["focused"].get<bool>());
  EXPECT_TRUE(first.running());

  first.signal(SIGINT);  // Ctrl+C
  EXPECT_EQ(first.wait_exit(20s), 0);
}

TEST_F(ProgramTest, AnApplicationThatCannotBeBuiltIsFatalWithCode101) {
  // A file where the data folder should be: the page host cannot write its file there.
  testing_support::write_file(installation_.data_dir(), "not a folder");
  Program program(installation_, "blocked");
  EXPECT_EQ(program.wait_exit(30s), 101);
  EXPECT_NE(program.err().find("error while running Quintava: "), std::string::npos) << program.err();
}

TEST_F(ProgramTest, AFailedStartLeavesItsCrashReport) {
  // A folder where the page host's file should be: the host cannot write it.
  std::filesystem::create_directories(installation_.data_dir() / "page-host.json");
  Program program(installation_, "blocked");
  EXPECT_EQ(program.wait_exit(30s), 101);
  const std::string report = testing_support::read_file(installation_.data_dir() / "last-crash.txt");
  EXPECT_TRUE(report.starts_with("panic: panicked at ")) << report;
  EXPECT_NE(report.find(":\nerror while running Quintava: "), std::string::npos) << report;
  EXPECT_NE(report.find("\nversion 0.10.0\n   0: "), std::string::npos) << report;
  EXPECT_NE(program.err().find("fatal error at "), std::string::npos) << program.err();
}

}  // namespace
}  // namespace quintava
