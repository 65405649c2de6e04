#include "platform/virtual/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/settings_test_support.h"

namespace quintava::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(PosixFilesTest, TheFileIsFlushedBeforeTheRenameAndTheFolderAfterIt) {
  TempDir root;
  const fs::path target = root.path() / "config" / "settings.json";
  const fs::path temp = root.path() / "config" / "settings.tmp";
  // What the target held at each flush, and whether a file or the folder was flushed.
  std::vector<std::string> flushes;
  PosixFiles files([&](int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    const std::string held = fs::exists(target) ? read_file(target) : "<none>";
    flushes.push_back((S_ISDIR(st.st_mode) ? "folder:" : "file:") + held);
    return 0;
  });

  ASSERT_EQ(files.replace_file(target, temp, "old", FileAccess::usual), std::nullopt);
  ASSERT_EQ(files.replace_file(target, temp, "new", FileAccess::usual), std::nullopt);

  EXPECT_EQ(flushes, (std::vector<std::string>{"file:<none>", "folder:old", "file:old", "folder:new"}));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(temp));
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

  auto error = failing.replace_file(target, temp, "lost", FileAccess::usual);

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, std::error_code(EIO, std::generic_category()).message());
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(PosixFilesTest, AFileForTheUserAloneIsPrivateAndNeverWrittenThroughALink) {
  TempDir root;
  const fs::path target = root.path() / "page-host.json";
  const fs::path temp = root.path() / "page-host.json.tmp";
  PosixFiles files;
  write_file(temp, "left over");
  fs::permissions(temp, fs::perms::all);

  ASSERT_EQ(files.replace_file(target, temp, "{}", FileAccess::user_only), std::nullopt);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const fs::path elsewhere = root.path() / "elsewhere";
  write_file(elsewhere, "untouched");
  fs::create_symlink(elsewhere, temp);
  EXPECT_TRUE(files.replace_file(target, temp, "secret", FileAccess::user_only).has_value());
  EXPECT_EQ(read_file(elsewhere), "untouched");
  EXPECT_EQ(read_file(target), "{}");
}

}  // namespace
}  // namespace quintava::platform
