/*
 * Checks where the data folder lies for given XDG and HOME values, and what the start-up steps do
 * to the files found there. The paths follow from the environment, so a test sets its variables
 * before it asks for a folder. The tests that touch files point the variables into a fresh
 * temporary folder, lay out a tree, call one function and then look at the tree again. Entries
 * that must stay as they were stand beside those that must change, so a step that reaches too far
 * fails as well.
 */
#include "records/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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
  // An empty or relative XDG_CONFIG_HOME counts as unset: "relative" with HOME "/h" gives the
  // folder under /h/.config. A relative HOME is no fallback either and ends at ".".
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
    // The "." result goes with an empty project_folder(). Otherwise that folder lies two levels
    // below the base: /c/Quintava/Quintava leads back to /c, from which the expected path is built
    // again.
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

// Folders and files that an earlier run made readable to everyone are the user's alone after the
// start: records, set-aside copies, models and installers alike; links and what lies outside stay.
TEST(SettingsDataDir, StartUpTakesTheProgramsFilesAwayFromOtherUsers) {
  namespace fs = std::filesystem;
  TempDir root;
  ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "c").string()), data("XDG_DATA_HOME", (root.path() / "d").string());
  const fs::path project = *project_folder();
  struct Entry {
    fs::path path;
    mode_t before, after;
  };
  // Inside the program's folders only the owner's bits survive, so 0664 becomes 0600 and the
  // installer's 0755 becomes 0700. The base folder "c" belongs to other programs too and keeps its
  // 0755.
  const Entry entries[] = {
      {root.path() / "c", 0755, 0755},
      {project.parent_path(), 0755, 0700},
      {project, 0755, 0700},
      {project / "config", 0775, 0700},
      {project / "config" / "history.json", 0644, 0600},
      {project / "config" / "settings.json", 0664, 0600},
      {project / "config" / "meetings.json.2025-03-04T05-06-07Z.bad", 0644, 0600},
      {project / "data" / "models", 0755, 0700},
      {project / "data" / "models" / "ggml-small-q5_1.bin", 0644, 0600},
      {project / "data" / "updates" / "Quintava-setup.exe", 0755, 0700},
      {root.path() / "outside", 0644, 0644},
  };
  for (const auto& e : entries) {
    if (e.path.has_extension() || e.path.filename() == "outside")
      testing_support::write_file(e.path, "x");
    else
      fs::create_directories(e.path);
  }
  // chmod follows links, so a walk that did not skip this one would turn the outside file's 0644
  // into 0600.
  fs::create_symlink(root.path() / "outside", project / "config" / "link");
  // The modes are set by hand because those given at creation are narrowed by the process's umask.
  for (const auto& e : entries) ASSERT_EQ(::chmod(e.path.c_str(), e.before), 0) << e.path;

  keep_data_private();

  for (const auto& e : entries) {
    struct stat info {};
    ASSERT_EQ(::stat(e.path.c_str(), &info), 0) << e.path;
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, e.after) << e.path;
  }
}

// A write cut short by a kill leaves its numbered temporary file; the next start removes those of
// the records, and nothing else of the data folder.
TEST(SettingsDataDir, StartUpRemovesTheRecordsTemporariesThatAKillLeft) {
  namespace fs = std::filesystem;
  TempDir root;
  ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "c").string()), data("XDG_DATA_HOME", (root.path() / "d").string());
  const fs::path folder = app_data_dir();
  const std::vector<std::string> left = {"meetings.tmp.4242-0",  "history.tmp.17-3",        "settings.tmp.1-12",
                                         "milestones.tmp.9-0",   "install-id.tmp.9-1",      "installed-at.tmp.9-2",
                                         "last-crash.tmp.9-3",   "page-host.json.tmp.77-0"};
  // Each name misses the form "<record>.tmp.<digits>-<digits>" at one point: a number is absent,
  // something follows it, the dot is gone, or the part before ".tmp" is not one of the records'
  // names.
  const std::vector<std::string> kept = {
      "settings.tmp",          "history.json",          "history.tmp.17",       "history.tmp.17-",
      "history.tmp.-3",        "history.tmp.17-3x",     "history.tmp.17-3.bak", "notes.tmp.1-2",
      "history.tmp1-2",        "meetings.json.tmp.1-2", "xhistory.tmp.1-2"};
  for (const auto& name : left) testing_support::write_file(folder / name, "half");
  for (const auto& name : kept) testing_support::write_file(folder / name, "mine");
  fs::create_directories(folder / "history.tmp.5-6");                      // a folder at such a name
  // The target does not exist, so the check below asks is_symlink(); exists() follows the link and
  // would report false even with the link in place.
  fs::create_symlink(root.path() / "elsewhere", folder / "history.tmp.7-8");  // a link
  fs::create_directories(folder / "below");
  testing_support::write_file(folder / "below" / "history.tmp.1-1", "not in the data folder itself");

  remove_left_temporaries();

  for (const auto& name : left) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::is_directory(folder / "history.tmp.5-6"));
  EXPECT_TRUE(fs::is_symlink(folder / "history.tmp.7-8"));
  EXPECT_TRUE(fs::exists(folder / "below" / "history.tmp.1-1"));
}

}  // namespace
}  // namespace quintava
