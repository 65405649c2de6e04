#include "records/data_dir.h"

#include <gtest/gtest.h>

#include "testing/settings_test_support.h"

namespace quintava {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(SettingsDataDir, FollowsTheXdgFoldersWithFallbacks) {
  struct Case {
    std::optional<std::string> config, data, home;
    std::string data_dir;
  };
  const Case cases[] = {
      {"/c", "/d", "/h", "/c/Quintava/Quintava/config"},
      {std::nullopt, std::nullopt, "/h", "/h/.config/Quintava/Quintava/config"},
      {"", "", "/h", "/h/.config/Quintava/Quintava/config"},
      {"relative", "/d", "/h", "/h/.config/Quintava/Quintava/config"},
      {"/c", std::nullopt, std::nullopt, "."},
      {std::nullopt, "/d", std::nullopt, "."},
      {std::nullopt, std::nullopt, std::nullopt, "."},
      {std::nullopt, std::nullopt, "relative", "."},
  };
  for (const auto& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.config), data("XDG_DATA_HOME", c.data), home("HOME", c.home);
    EXPECT_EQ(app_data_dir(), std::filesystem::path(c.data_dir)) << c.data_dir;
    if (c.data_dir == ".")
      EXPECT_FALSE(project_folder());
    else
      EXPECT_EQ(project_folder()->parent_path().parent_path().string() + "/Quintava/Quintava/config", c.data_dir);
  }
}

TEST(SettingsDataDir, CreatesNothing) {
  TempDir root;
  ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "c").string()), data("XDG_DATA_HOME", (root.path() / "d").string());
  EXPECT_EQ(app_data_dir(), root.path() / "c/Quintava/Quintava/config");
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace quintava
