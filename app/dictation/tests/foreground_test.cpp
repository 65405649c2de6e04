// The focused application's record from what the platform reports about the foreground window.
#include <gtest/gtest.h>

#include "dictation/foreground.h"
#include "platform/platform.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/manual_clock.h"

namespace quintava {
namespace {

// Each case ends with the expected application and executable names, since the two follow
// different rules. The application name keeps the path's own letter case, while the executable
// name keeps its extension and is lower-cased beyond ASCII.
TEST(ForegroundApp, NamesFromTheExecutableAndItsDescription) {
  struct Case {
    std::string exe_path, description, app_name, exe_name;
  };
  // A description with text in it wins; otherwise the file name loses only its last extension, so
  // archive.tar.exe gives archive.tar. The explicit lengths 9 and 2 keep the NUL bytes in the
  // strings, which a plain literal would end at.
  const std::vector<Case> cases = {
      {"C:\\Tools\\MyTool.EXE", "", "MyTool", "mytool.exe"},
      {"C:\\Program Files\\Editor\\code.exe", "Visual Editor", "Visual Editor", "code.exe"},
      {"C:\\x\\app.exe", std::string("\0\0Padded\0", 9), "Padded", "app.exe"},
      {"C:\\x\\app.exe", std::string("\0\0", 2), "app", "app.exe"},
      {"C:\\x\\archive.tar.exe", "", "archive.tar", "archive.tar.exe"},
      {"C:\\x\\.hidden", "", ".hidden", ".hidden"},
      {"C:/mixed\\dirs/Tool.Exe\\", "", "Tool", "tool.exe"},
      {"C:\\Ünï\\ÇAFÉ.EXE", "", "ÇAFÉ", "çafé.exe"},
      {"C:\\x\\\xC4\xB0X.EXE", "", "\xC4\xB0X", "i\xCC\x87x.exe"},  // full lower-casing of İ
      // No file name: the executable name is the lower-cased application name.
      {"C:\\", "Store App", "Store App", "store app"},
      {"C:\\x\\..", "Odd", "Odd", "odd"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    auto app = foreground_app_from(platform::ActiveWindow{"Title", c.exe_path, c.description});
    EXPECT_EQ(app.app_name, c.app_name) << c.exe_path;
    EXPECT_EQ(app.exe_name, c.exe_name) << c.exe_path;
    EXPECT_EQ(app.title, "Title");
    EXPECT_FALSE(app.context.has_value());
  }
  // No focused window gives a default record, not an error.
  EXPECT_EQ(foreground_app_from(std::nullopt), ForegroundApp{});
}

TEST(ForegroundApp, ReadsTheDesktopsFocusedWindow) {
  auto desktop = std::make_shared<platform::VirtualDesktop>(std::make_shared<platform::ManualClock>());
  // The platform record is shared by the whole process, so the old service goes back at the end.
  auto saved = platform::current().foreground;
  platform::current().foreground = desktop->foreground();

  desktop->focus(platform::ActiveWindow{"Inbox - Mail", "C:\\Mail\\Mail.exe", "Mail"});
  EXPECT_EQ(foreground_window_info(), (ForegroundApp{"Mail", "mail.exe", "Inbox - Mail", std::nullopt}));
  desktop->focus(std::nullopt);
  EXPECT_EQ(foreground_window_info(), ForegroundApp{});

  platform::current().foreground = saved;
}

}  // namespace
}  // namespace quintava
