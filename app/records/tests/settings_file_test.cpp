/*
 * Exercises loading and saving of the settings file on a real file system, inside a temporary
 * folder that each test gets afresh. Loading is expected to fall back to defaults without touching
 * the disk, whatever it finds. Saving returns no value on success and an error text on failure,
 * and must leave either the old file or the complete new one. The tests therefore look at the
 * folder's contents as well as at the loaded record: leftovers, copies moved aside and the bytes
 * of the file.
 */
#include "records/settings_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

#include "records/data_dir.h"
#include "testing/full_disk.h"
#include "testing/settings_test_support.h"

namespace quintava {
namespace {

namespace fs = std::filesystem;
using testing_support::DataFolders;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

class SettingsFile : public ::testing::Test {
 protected:
  // Must stay the first member: folders_ and dir_ are initialised from its path, and members are
  // destroyed in reverse order, so the folder outlives folders_.
  TempDir root_;
  DataFolders folders_{root_.path()};
  fs::path dir_ = root_.path() / "config/Quintava/Quintava/config";
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  EXPECT_EQ(settings_path(), dir_ / "settings.json");
  EXPECT_EQ(load_settings(), default_settings());
  // Looks at the root and not just dir_, so a parent folder created by asking for the path or by
  // loading would show up.
  EXPECT_TRUE(fs::is_empty(root_.path()));
}

TEST_F(SettingsFile, UnusableFilesGiveDefaultsAndStayUntouched) {
  std::string pretty = serialize_settings_pretty([] {
    Settings s;
    // Differs from the default, so a load that really read this text can be told from one that
    // fell back.
    s.onboarded = true;
    return s;
  }());
  const std::string cases[] = {
      "{} x",
      "{\"onboarded\":true}\n}",
      "\xEF\xBB\xBF{\"onboarded\":true}",
      "{\"language\":\"de\xff\"}",
      "\xff\xfe{}",
      pretty.substr(0, pretty.size() / 2),  // a write cut short
      "",
      "{\"onboarded\":\"yes\"}",
  };
  for (const auto& text : cases) {
    write_file(settings_path(), text);
    EXPECT_EQ(load_settings(), default_settings()) << text;
    // A load must not repair, truncate or rename a file it cannot use; its bytes stay available to
    // the user.
    EXPECT_EQ(read_file(settings_path()), text);
  }
  write_file(settings_path(), " {} \r\n");
  EXPECT_EQ(load_settings(), default_settings());
  write_file(settings_path(), pretty);
  EXPECT_TRUE(load_settings().onboarded);
}

TEST_F(SettingsFile, SaveReplacesTheFileThroughATemporaryFile) {
  // Occupies a fixed temporary name. Loading must not take it for the settings, and a save must
  // neither write through it nor clean it up.
  write_file(dir_ / "settings.tmp", "left by an earlier version");
  EXPECT_EQ(load_settings(), default_settings());

  Settings s;
  s.dictionary = {"Quintava"};
  s.handsFreePause = 4;
  EXPECT_EQ(save_settings_file(s), std::nullopt);
  EXPECT_EQ(read_file(settings_path()), serialize_settings_pretty(s));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.tmp"})) << "no temporary file is left";
  EXPECT_EQ(read_file(dir_ / "settings.tmp"), "left by an earlier version");
  EXPECT_EQ(load_settings(), s);

  Settings copy = clone_settings(s);
  // Growing the copy's list must leave the source at one entry, which shows that the clone shares
  // no list with it.
  copy.dictionary.push_back("more");
  EXPECT_EQ(s.dictionary.size(), 1u);
}

// The contents of the copies moved aside in `dir` ("settings.json.<time>.bad"), sorted.
std::vector<std::string> kept_copies(const fs::path& dir) {
  std::vector<std::string> kept;
  for (const auto& file : fs::directory_iterator(dir)) {
    const auto name = file.path().filename().string();
    // The dot that ends the prefix keeps settings.json itself out of the result.
    if (name.starts_with("settings.json.") && name.ends_with(".bad")) kept.push_back(read_file(file.path()));
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

TEST_F(SettingsFile, AnUnreadableFileIsKeptAsideBeforeASaveReplacesIt) {
  Settings mine;
  mine.dictionary = {"Quintava"};
  mine.customInstructions = "Write like me.";
  const std::string pretty = serialize_settings_pretty(mine);
  const std::string damaged = pretty.substr(0, pretty.size() / 2);  // a write cut short
  write_file(settings_path(), damaged);
  // Loading alone reports nothing about the damage; it is the save below that sets the file aside.
  ASSERT_EQ(load_settings(), default_settings());

  Settings next;
  next.theme = "midnight";
  ASSERT_EQ(save_settings_file(next), std::nullopt);
  EXPECT_EQ(kept_copies(dir_), std::vector<std::string>{damaged});
  EXPECT_EQ(load_settings(), next);
  ASSERT_EQ(save_settings_file(mine), std::nullopt);  // a readable file is simply replaced
  // Still one copy: the second save found a readable file, so it added none.
  EXPECT_EQ(kept_copies(dir_), std::vector<std::string>{damaged});

  // Where it cannot be moved aside, it is not written over either.
  TempDir other;
  testing_support::CrampedDataFolders cramped(other.path());
  // settings_path() is asked again after the folders were switched, so this writes below other and
  // not into dir_.
  write_file(settings_path(), damaged);
  auto error = save_settings_file(next);
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, ::testing::StartsWith("Couldn't save the settings: settings.json could not be read or moved aside"));
  EXPECT_EQ(read_file(settings_path()), damaged);
  // With the damaged file gone there is nothing to move aside, so a successful save shows that the
  // refusal came from that file.
  fs::remove(settings_path());
  EXPECT_EQ(save_settings_file(next), std::nullopt);  // the folder itself takes a save
}

TEST_F(SettingsFile, FailedSaveIsReportedAndKeepsTheOldFile) {
  Settings old;
  old.theme = "old";
  ASSERT_EQ(save_settings_file(old), std::nullopt);
  testing::FullDisk disk(dir_);  // a small tmpfs (or an injected failure) on the data folder
  // Saved a second time because a file system mounted over dir_ hides the file written before it;
  // the old record has to exist on the disk that is about to fill.
  ASSERT_EQ(save_settings_file(old), std::nullopt);
  disk.fill();
  Settings next;
  next.theme = "new";
  auto error = save_settings_file(next);
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, ::testing::StartsWith("Couldn't save the settings: "));
  EXPECT_EQ(load_settings().theme, "old");

  // A data folder that cannot be created.
  TempDir other;
  DataFolders elsewhere(other.path());
  // The settings folder lies below this path, and a regular file there stops the folders from
  // being created.
  write_file(other.path() / "config/Quintava", "a file where a folder belongs");
  EXPECT_TRUE(save_settings_file(next));
}

TEST_F(SettingsFile, WithoutKnownFoldersTheCurrentFolderIsUsed) {
  ScopedEnv home("HOME", std::nullopt), config("XDG_CONFIG_HOME", std::nullopt), data("XDG_DATA_HOME", std::nullopt);
  fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the checks; save and
  // load both run while it points at root_.
  fs::current_path(root_.path());
  Settings s;
  s.language = "hi";
  auto error = save_settings_file(s);
  Settings loaded = load_settings();
  fs::current_path(before);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(loaded, s);
  EXPECT_TRUE(fs::exists(root_.path() / "settings.json"));
}

TEST_F(SettingsFile, ConcurrentSavesNeverShareTheTemporaryFile) {
  // Each record has its own letter and length, from 20000 times 'a' to 25000 times 'f', so a file
  // mixed from two writers equals none of them.
  std::vector<Settings> records(6);
  for (std::size_t i = 0; i < records.size(); ++i)
    records[i].customInstructions = std::string(20000 + i * 1000, static_cast<char>('a' + i));
  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  for (const auto& record : records)
    writers.emplace_back([&record, &failures] {
      for (int n = 0; n < 15; ++n)
        if (save_settings_file(record)) ++failures;
    });
  // The threads hold references to records and failures, so they must be joined before either is
  // read here or goes out of scope.
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  Settings last = load_settings();
  // Which writer comes last is left to the scheduler; any one complete record will do.
  EXPECT_NE(std::find(records.begin(), records.end(), last), records.end());
}

}  // namespace
}  // namespace quintava
