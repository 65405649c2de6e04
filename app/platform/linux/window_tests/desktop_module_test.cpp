// The program with a desktop module that is no good beside it: it says why on standard error and
// runs on the virtual desktop, as its start-up line says, instead of ending at every start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/quintava_process.h"
#include "testing/settings_test_support.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;

// The first `fraction` of a file's bytes.
std::string head_of(const std::filesystem::path& file, double fraction) {
  const std::string bytes = testing_support::read_file(file);
  return bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
}

TEST(DesktopModule, AModuleThatIsNoGoodIsRefusedWithItsReasonAndTheProgramRunsOnTheVirtualDesktop) {
  const struct {
    const char* what;
    std::string module;  // the bytes of the file beside the program
    const char* reason;
  } cases[] = {
      {"cut short", head_of(QUINTAVA_LINUX_DESKTOP_MODULE, 0.4), "libquintava-linux-desktop.so is damaged: it is cut short"},
      {"its ELF header alone", head_of(QUINTAVA_LINUX_DESKTOP_MODULE, 1.0).substr(0, 64),
       "libquintava-linux-desktop.so is damaged: it is cut short"},
      {"not a module", "#!/bin/sh\necho not a module\n", "libquintava-linux-desktop.so is damaged: it is no program module"},
      {"an entry without a table", testing_support::read_file(QUINTAVA_BAD_MODULE_EMPTY_ENTRY),
       "libquintava-linux-desktop.so answers no table"},
      {"another build's table", testing_support::read_file(QUINTAVA_BAD_MODULE_OLD_TABLE),
       "libquintava-linux-desktop.so belongs to another build of Quintava"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir root;
    const auto bin = root.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(QUINTAVA_EXECUTABLE, bin / "quintava");
    std::ofstream(bin / "libquintava-linux-desktop.so", std::ios::binary) << c.module;
    testing::Installation installation{root.path()};

    // Nothing forces a desktop: the program looks for the Linux one.
    testing::Program program(installation, "start", {{"QUINTAVA_PLATFORM", ""}}, (bin / "quintava").string());
    ASSERT_TRUE(program.wait_ready(60s)) << program.err();
    const std::string said = program.err();
    EXPECT_NE(said.find(std::string("Quintava runs on the virtual desktop: the Linux desktop cannot be loaded (") +
                        c.reason),
              std::string::npos)
        << said;
    program.control("POST", "/__control/tray/quit/click");  // the process may end before it answers
    EXPECT_EQ(program.wait_exit(30s), 0) << program.err();
  }
}

}  // namespace
}  // namespace quintava
