#include "platform/machine/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/settings_test_support.h"

namespace quintava::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The names in `folder` that begin with `prefix`.
std::vector<std::string> names_from(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Records each flush: whether a file or a folder, its path below the root, and what the target
// held at that moment.
class FlushLog {
 public:
  FlushLog(const fs::path& root, fs::path target) : root_(fs::canonical(root)), target_(std::move(target)) {}

  std::function<int(int)> sync() {
    return [this](int fd) {
      struct stat st {};
      ::fstat(fd, &st);
      std::string path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).lexically_relative(root_).string();
      // A temporary file's name ends in a number of its own: "settings.tmp.<n>".
      if (auto at = path.find(".tmp."); at != std::string::npos) path = path.substr(0, at) + ".tmp.<n>";
      const std::string held = fs::exists(target_) ? read_file(target_) : "<none>";
      flushes.push_back((S_ISDIR(st.st_mode) ? "folder " : "file ") + path + ": " + held);
      return 0;
    };
  }
  std::vector<std::string> flushes;

 private:
  fs::path root_, target_;
};

// The write of the running program and the one of a failing process (the crash report) keep the
// same order: the new folders' parents, the file before the rename, the folder after it.
TEST(PosixFilesTest, AFirstSaveFlushesTheNewFoldersThenTheFileBeforeTheRenameAndTheFolderAfterIt) {
  using Write = std::function<void(PosixFiles&, const fs::path&, const fs::path&, const std::string&)>;
  const std::pair<const char*, Write> writes[] = {
      {"replace_file",
       [](PosixFiles& files, const fs::path& target, const fs::path& temp, const std::string& bytes) {
         ASSERT_EQ(files.replace_file(target, temp, bytes), std::nullopt);
       }},
      {"replace_file_while_failing",
       [](PosixFiles& files, const fs::path& target, const fs::path& temp, const std::string& bytes) {
         ASSERT_EQ(files.replace_file_while_failing(target.c_str(), temp.c_str(), bytes), 0);
       }},
  };
  for (const auto& [name, write] : writes) {
    TempDir root;
    const fs::path target = root.path() / "Quintava" / "config" / "settings.json";
    const fs::path temp = root.path() / "Quintava" / "config" / "settings.tmp";
    FlushLog log(root.path(), target);
    PosixFiles files(log.sync());

    write(files, target, temp, "old");
    write(files, target, temp, "new");

    EXPECT_EQ(log.flushes, (std::vector<std::string>{"folder .: <none>", "folder Quintava: <none>",
                                                     "file Quintava/config/settings.tmp.<n>: <none>",
                                                     "folder Quintava/config: old",
                                                     "file Quintava/config/settings.tmp.<n>: old",
                                                     "folder Quintava/config: new"}))
        << name;
    EXPECT_EQ(read_file(target), "new") << name;
    EXPECT_EQ(names_from(target.parent_path(), ""), std::vector<std::string>{"settings.json"}) << name;
  }
}

TEST(PosixFilesTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TempDir root;
  const fs::path target = root.path() / "history.json";
  const fs::path temp = root.path() / "history.tmp";
  write_file(target, "kept");
  PosixFiles failing([](int) {
    errno = EIO;
    return -1;
  });

  auto error = failing.replace_file(target, temp, "lost");

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, std::error_code(EIO, std::generic_category()).message());
  EXPECT_EQ(failing.replace_file_while_failing(target.c_str(), temp.c_str(), "lost"), EIO);
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(names_from(root.path(), "history.tmp"), std::vector<std::string>{});
}

TEST(PosixFilesTest, WhatIsWrittenIsTheUsersAlone) {
  TempDir root;
  const fs::path target = root.path() / "new" / "history.json";
  const fs::path temp = root.path() / "new" / "history.tmp";
  PosixFiles files;
  const mode_t mask = ::umask(0);  // a process that lets everyone read what it makes
  ASSERT_EQ(files.replace_file(target, temp, "{}"), std::nullopt);
  ::umask(mask);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(target.parent_path()), 0700u);
  ASSERT_EQ(files.make_folders(root.path() / "a" / "b" / "c"), std::nullopt);
  EXPECT_EQ(mode_of(root.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(root.path() / "a" / "b" / "c"), 0700u);

  write_file(root.path() / "file", "x");
  EXPECT_EQ(files.make_folders(root.path() / "file" / "below"), "Not a directory");
}

// Whatever was left at a record's temporary name (a link to another file of the user's, a link to
// nothing, a folder, a file of an earlier run) neither blocks the save nor receives its bytes.
TEST(PosixFilesTest, NothingLeftAtTheTemporaryNameBlocksASaveOrIsWrittenThrough) {
  const std::pair<const char*, std::function<void(const fs::path& temp, const fs::path& elsewhere)>> planted[] = {
      {"a link to a file", [](const fs::path& temp, const fs::path& elsewhere) { fs::create_symlink(elsewhere, temp); }},
      {"a link to nothing", [](const fs::path& temp, const fs::path&) { fs::create_symlink("/nowhere/at/all", temp); }},
      {"a folder", [](const fs::path& temp, const fs::path&) { fs::create_directories(temp / "inside"); }},
      {"a file", [](const fs::path& temp, const fs::path&) { write_file(temp, "left over"); }},
  };
  for (const auto& [what, plant] : planted) {
    SCOPED_TRACE(what);
    TempDir root;
    const fs::path target = root.path() / "history.json";
    const fs::path temp = root.path() / "history.tmp";
    const fs::path elsewhere = root.path() / "elsewhere";
    write_file(elsewhere, "untouched");
    plant(temp, elsewhere);
    const auto type = fs::symlink_status(temp).type();
    PosixFiles files;
    EXPECT_EQ(files.replace_file(target, temp, "one"), std::nullopt);
    EXPECT_EQ(read_file(target), "one");
    EXPECT_EQ(files.replace_file_while_failing(target.c_str(), temp.c_str(), "two"), 0);
    EXPECT_EQ(read_file(target), "two");
    EXPECT_EQ(read_file(elsewhere), "untouched");
    EXPECT_EQ(fs::symlink_status(temp).type(), type) << "left as it was";
    EXPECT_EQ(names_from(root.path(), "history.tmp"), std::vector<std::string>{"history.tmp"});
  }
}

// A file that arrived piece by piece (a download) is on disk before it takes the target's name, and
// the name is on disk after.
TEST(PosixFilesTest, AWrittenFileIsFlushedBeforeItIsPutInPlaceAndTheFolderAfter) {
  TempDir root;
  const fs::path target = root.path() / "model.bin";
  const fs::path part = root.path() / "model.part";
  write_file(target, "old model");
  write_file(part, "new model");
  FlushLog log(root.path(), target);
  PosixFiles files(log.sync());

  ASSERT_EQ(files.put_in_place(part, target), std::nullopt);
  EXPECT_EQ(log.flushes, (std::vector<std::string>{"file model.part: old model", "folder .: new model"}));
  EXPECT_FALSE(fs::exists(part));

  write_file(part, "newer model");
  PosixFiles failing([](int) {
    errno = EIO;
    return -1;
  });
  EXPECT_TRUE(failing.put_in_place(part, target).has_value());
  EXPECT_EQ(read_file(target), "new model");
  EXPECT_EQ(read_file(part), "newer model");
}

TEST(PosixFilesTest, KeepingPrivateTakesOthersAccessAwayButNotTheUsersOwn) {
  TempDir root;
  PosixFiles files;
  struct Case {
    const char* name;
    bool folder;
    mode_t before, after;
  };
  const Case cases[] = {
      {"history.json", false, 0644, 0600}, {"settings.json", false, 0666, 0600}, {"installer", false, 0755, 0700},
      {"private", false, 0600, 0600},      {"config", true, 0755, 0700},         {"data", true, 0777, 0700},
  };
  for (const auto& c : cases) {
    const fs::path path = root.path() / c.name;
    if (c.folder)
      fs::create_directory(path);
    else
      write_file(path, "x");
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    EXPECT_EQ(files.keep_private(path), std::nullopt) << c.name;
    EXPECT_EQ(mode_of(path), c.after) << c.name;
  }

  // A link is left alone, and so is what it points to; a path that is gone is no error.
  const fs::path shared = root.path() / "shared";
  write_file(shared, "x");
  ::chmod(shared.c_str(), 0644);
  fs::create_symlink(shared, root.path() / "link");
  EXPECT_EQ(files.keep_private(root.path() / "link"), std::nullopt);
  EXPECT_EQ(mode_of(shared), 0644u);
  EXPECT_EQ(files.keep_private(root.path() / "gone"), std::nullopt);
}

}  // namespace
}  // namespace quintava::platform
