/*
 * Tests the stored history from its file format up to its behaviour when the disk refuses a write.
 * Most tests write the file directly or through add_history_entry(), then compare what
 * load_history() returns with the exact bytes on disk. Reading is strict and changes nothing,
 * while a change rewrites the whole file and first moves an unreadable one aside. Entries that
 * could not be written wait in memory and are part of what is loaded until a retry stores them or
 * the history is cleared. The fixture gives each test its own folder.
 */
#include "records/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/platform.h"
#include "platform/virtual/manual_clock.h"
#include "records/file_reply.h"
#include "testing/full_disk.h"
#include "testing/settings_test_support.h"
#include "testing/wait.h"

namespace quintava {
namespace {

namespace fs = std::filesystem;
using testing_support::DataFolders;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The fields match kOneEntry apart from the id, so entry("a") serializes to exactly that text. The
// language stays unset and is written as null.
Item entry(std::string id) {
  Item item;
  item.id = std::move(id);
  item.date = *parse_rfc3339("2025-03-04T05:06:07.120Z");
  item.appName = "Notepad";
  item.raw = "hello";
  item.text = "Hello.";
  item.engine = "fast";
  item.seconds = 1.5;
  item.latencyMs = 42;
  item.mode = "dictation";
  return item;
}

// The ids count up from 0 in list order, which is newest first: "old0" is the newest of its list.
std::vector<Item> entries(std::size_t count, const std::string& prefix) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < count; ++i) items.push_back(entry(prefix + std::to_string(i)));
  return items;
}

constexpr const char* kOneEntry =
    R"([{"id":"a","date":"2025-03-04T05:06:07.120Z","appName":"Notepad","raw":"hello","text":"Hello.",)"
    R"("engine":"fast","seconds":1.5,"latencyMs":42,"mode":"dictation","language":null}])";

class SettingsHistory : public ::testing::Test {
 protected:
  // The contents of the copies moved aside ("history.json.<time>.bad"), sorted.
  std::vector<std::string> kept_copies() const {
    std::vector<std::string> kept;
    // With the error code a missing folder gives an empty listing instead of an exception.
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(dir_, ec)) {
      const auto name = file.path().filename().string();
      if (name.starts_with("history.json.") && name.ends_with(".bad")) kept.push_back(read_file(file.path()));
    }
    // A directory is listed in no particular order, so the copies are sorted by content to be
    // comparable.
    std::sort(kept.begin(), kept.end());
    return kept;
  }

  // Members are built in this order and destroyed in reverse: the folder must exist before the two
  // below use its path, and it goes last.
  TempDir root_;
  DataFolders folders_{root_.path()};
  fs::path dir_ = root_.path() / "config/Quintava/Quintava/config";
};

TEST_F(SettingsHistory, FirstEntryCreatesTheFolderAndACompactFile) {
  EXPECT_EQ(history_path(), dir_ / "history.json");
  EXPECT_TRUE(load_history().empty());
  // Asking for the path and loading must not create the folder; the first add does.
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_EQ(add_history_entry(entry("a")), std::nullopt);
  EXPECT_EQ(read_file(history_path()), kOneEntry);
  EXPECT_FALSE(fs::exists(dir_ / "history.tmp"));
  EXPECT_EQ(load_history(), std::vector<Item>{entry("a")});

  Item second = entry("b");
  second.language = "hi";
  // A quote, a backslash, a tab, a control character and a three-byte UTF-8 letter: the first four
  // need escapes in JSON. The space ends the hex escape before it.
  second.raw = "q\"\\\t\x01 \xE0\xA4\xA8";
  ASSERT_EQ(add_history_entry(second), std::nullopt);
  auto loaded = load_history();
  ASSERT_EQ(loaded.size(), 2u);
  // A new entry goes to the front.
  EXPECT_EQ(loaded[0], second);
  EXPECT_THAT(read_file(history_path()), ::testing::HasSubstr(R"("raw":"q\"\\\t\u0001 )"));
}

TEST_F(SettingsHistory, KeepsTheNewestTwoThousand) {
  struct Case {
    std::size_t stored;
    std::size_t after_add;
  };
  // The limit applies when an entry is added, not on reading: a file of 2500 loads whole, and the
  // next add cuts it to 2000.
  for (Case c : {Case{1999, 2000}, Case{2000, 2000}, Case{2500, 2000}}) {
    auto old = entries(c.stored, "old");
    write_file(history_path(), serialize_history(old));
    ASSERT_EQ(load_history().size(), c.stored);
    ASSERT_EQ(add_history_entry(entry("new")), std::nullopt);
    auto now = load_history();
    ASSERT_EQ(now.size(), c.after_add);
    EXPECT_EQ(now.front().id, "new");
    // With 2000 left, "new" takes the first place and old0 to old1998 the rest, hence the 2 taken
    // off.
    EXPECT_EQ(now.back().id, "old" + std::to_string(c.after_add - 2));
  }
}

TEST_F(SettingsHistory, ReadsLooseFormsAndWritesThemBackStrictly) {
  // The first entry has its keys in another order, an unknown member, a whole number for seconds,
  // an offset date and no language. The second is the array form, whose ten values are told apart
  // by position alone.
  write_file(history_path(),
             R"( [ {"extra":{"x":[1]},"mode":"command","latencyMs":7,"seconds":12,"engine":"cloud","text":"t",)"
             R"("raw":"r","appName":"Mail","date":"2025-03-04T10:36:07+05:30","id":"x"},)"
             R"(["y","2025-03-04T05:06:07.000005Z","A","r","t","rules",0.25,0,"dictation","en"]] )");
  auto items = load_history();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].language, std::nullopt);
  EXPECT_EQ(items[0].seconds, 12.0);
  EXPECT_EQ(items[1].language, "en");
  // Deleting an id that is not there still writes the file again, which brings out the strict
  // form.
  ASSERT_EQ(delete_history_entries(std::string("no such id")), std::nullopt);
  // The unknown member is gone, 12 is written as 12.0, and 10:36:07+05:30 has become 05:06:07Z. A
  // date without a fraction gets none, while the microseconds keep their six digits.
  EXPECT_EQ(read_file(history_path()),
            R"([{"id":"x","date":"2025-03-04T05:06:07Z","appName":"Mail","raw":"r","text":"t","engine":"cloud",)"
            R"("seconds":12.0,"latencyMs":7,"mode":"command","language":null},)"
            R"({"id":"y","date":"2025-03-04T05:06:07.000005Z","appName":"A","raw":"r","text":"t","engine":"rules",)"
            R"("seconds":0.25,"latencyMs":0,"mode":"dictation","language":"en"}])");
}

TEST_F(SettingsHistory, ADateThatOffsetsBeyondTheYear9999KeepsTheHistoryReadable) {
  std::string stored = kOneEntry;
  // 23:30 at an offset of -01:00 is 00:30 UTC on the first day of the year 10000, which a
  // four-digit year cannot hold. The 24 is the length of the date replaced.
  stored.replace(stored.find("2025-03-04T05:06:07.120Z"), 24, "9999-12-31T23:30:00-01:00");
  write_file(history_path(), stored);

  ASSERT_EQ(add_history_entry(entry("new")), std::nullopt);

  auto items = load_history();
  ASSERT_EQ(items.size(), 2u);
  // The date is held at the last nanosecond of 9999, so that the file written by the add can be
  // read again.
  EXPECT_EQ(format_rfc3339(items[1].date), "9999-12-31T23:59:59.999999999Z");
  EXPECT_TRUE(kept_copies().empty());
}

TEST_F(SettingsHistory, AnyFaultReadsAsAnEmptyHistory) {
  std::string good = kOneEntry;
  // The part must occur in the text: erase() and replace() throw when find() returns npos, so a
  // mistyped case cannot pass unnoticed.
  auto without = [&](const std::string& part) {
    std::string text = good;
    text.erase(text.find(part), part.size());
    return text;
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // One fault anywhere refuses the whole file, not just the entry that has it. Among them are a
  // latency of 2^64, one more than 64 bits hold, arrays of nine and eleven values instead of ten,
  // zero bytes after the end, and a byte order mark.
  const std::string cases[] = {
      without(R"("appName":"Notepad",)"),
      replaced(R"("id":"a",)", R"("id":"a","id":"a",)"),
      replaced(R"("latencyMs":42)", R"("latencyMs":-1)"),
      replaced(R"("latencyMs":42)", R"("latencyMs":4.2)"),
      replaced(R"("latencyMs":42)", R"("latencyMs":18446744073709551616)"),
      replaced(R"("seconds":1.5)", R"("seconds":"1.5")"),
      replaced(R"("date":"2025-03-04T05:06:07.120Z")", R"("date":"2025-03-04")"),
      replaced(R"("language":null)", R"("language":5)"),
      replaced(R"("mode":"dictation")", R"("mode":null)"),
      R"([["a","2025-03-04T05:06:07Z","A","r","t","fast",1.0,1,"dictation"]])",
      R"([["a","2025-03-04T05:06:07Z","A","r","t","fast",1.0,1,"dictation",null,1]])",
      good.substr(0, good.size() - 1) + ",]",
      good + "x",
      good + std::string(3, '\0'),
      good + good,
      R"({"items":[]})",
      "[" + good.substr(1, good.size() - 2) + ",\"x\"]",
      replaced(R"("id":"a",)", R"("id":"a","extra":)" + std::string(127, '[') + std::string(127, ']') + ","),
      "\xEF\xBB\xBF" + good,
  };
  for (const auto& text : cases) {
    write_file(history_path(), text);
    EXPECT_TRUE(load_history().empty()) << text;
  }
  // The outer array and the entry's object are two levels, so 126 nested arrays make 128 and still
  // read, while the 127 above make 129 and are refused.
  for (const auto& text : {good, replaced(R"("id":"a",)", R"("id":"a","extra":)" + std::string(126, '[') +
                                                              std::string(126, ']') + ",")}) {
    write_file(history_path(), text);
    EXPECT_EQ(load_history().size(), 1u) << text;
  }
}

// get_history's reply is made again for every change of the file's bytes, also one that keeps
// its size, and only then.
TEST_F(SettingsHistory, TheReplyFollowsEveryChangeOfTheFile) {
  // "Hello." and "Hallo." are both six bytes long, so a check of the file's size alone would miss
  // this change.
  const std::string same_size = std::string(kOneEntry).replace(std::string(kOneEntry).find("Hello."), 6, "Hallo.");
  const struct {
    std::optional<std::string> file;  // none: no file
    std::string reply;
  } steps[] = {
      {std::nullopt, "[]"}, {kOneEntry, kOneEntry}, {kOneEntry, kOneEntry}, {same_size, same_size},
      {"[1]", "[]"},        {std::nullopt, "[]"},  {kOneEntry, kOneEntry},
  };
  for (const auto& step : steps) {
    if (step.file) write_file(history_path(), *step.file);
    else fs::remove(history_path());
    EXPECT_EQ(history_reply(), step.reply) << step.file.value_or("no file");
  }

  // The kept reply stands for equal bytes only; a file that is not read is never kept.
  FileReply kept;
  // The number in front of each reply tells which call of make produced it, so a repeated number
  // means the kept reply was used.
  int made = 0;
  auto make = [&made](const FileRead& file) { return std::to_string(++made) + file.bytes; };
  using Status = FileRead::Status;
  EXPECT_EQ(kept.get({Status::Read, "a"}, make), "1a");
  EXPECT_EQ(kept.get({Status::Read, "a"}, make), "1a");
  EXPECT_EQ(kept.get({Status::Read, "b"}, make), "2b");
  EXPECT_EQ(kept.get({Status::Missing, ""}, make), "3");
  EXPECT_EQ(kept.get({Status::Failed, ""}, make), "4");
  // The missing and the failed read in between got replies of their own but did not push out the
  // one kept for "b".
  EXPECT_EQ(kept.get({Status::Read, "b"}, make), "2b");
}

TEST_F(SettingsHistory, UnreadableFileIsMovedAsideBeforeItIsReplaced) {
  auto items = entries(3, "kept");
  std::string whole = serialize_history(items);
  // Half of the text ends before the closing bracket, so it cannot parse.
  std::string half = whole.substr(0, whole.size() / 2);  // a write cut short
  write_file(history_path(), half);
  EXPECT_TRUE(load_history().empty());
  EXPECT_EQ(read_file(history_path()), half);  // reading changes nothing

  ASSERT_EQ(add_history_entry(entry("new")), std::nullopt);
  EXPECT_EQ(kept_copies(), std::vector<std::string>{half});
  ASSERT_EQ(load_history().size(), 1u);

  // The same when the page clears or deletes from an unreadable file; a second copy kept in the
  // same second replaces nothing.
  write_file(history_path(), "not json");
  ASSERT_EQ(delete_history_entries(std::nullopt), std::nullopt);
  write_file(history_path(), "not json either");
  // Both copies may get the same time in their names, so the second must find a free one instead
  // of overwriting the first.
  ASSERT_EQ(delete_history_entries(std::nullopt), std::nullopt);
  EXPECT_EQ(kept_copies(), (std::vector<std::string>{half, "not json", "not json either"}));
  EXPECT_EQ(read_file(history_path()), "[]");
}

TEST_F(SettingsHistory, DeletesEveryEntryWithTheIdOrAll) {
  std::vector<Item> items{entry("a"), entry("b"), entry("a"), entry("c")};
  EXPECT_EQ(remove_history_entry(items, "a"), (std::vector<Item>{entry("b"), entry("c")}));
  // Ids are compared exactly, upper and lower case apart, and an id without a match leaves the
  // list as it was.
  EXPECT_EQ(remove_history_entry(items, "A"), items);

  write_file(history_path(), serialize_history(items));
  ASSERT_EQ(delete_history_entries(std::string("a")), std::nullopt);
  EXPECT_EQ(load_history(), (std::vector<Item>{entry("b"), entry("c")}));
  ASSERT_EQ(delete_history_entries(std::nullopt), std::nullopt);
  EXPECT_EQ(read_file(history_path()), "[]");
  // A file that reads well is replaced without leaving a copy.
  EXPECT_TRUE(kept_copies().empty());
}

TEST_F(SettingsHistory, ConcurrentChangesLoseNothing) {
  // Each add reads the list, changes it and writes it whole, so two that overlapped without a lock
  // would lose an entry. The 4 threads adding 20 each must leave 80.
  constexpr int kThreads = 4, kEach = 20;
  ASSERT_EQ(add_history_entry(entry("doomed")), std::nullopt);
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int n = 0; n < kEach; ++n) {
        if (add_history_entry(entry(std::to_string(t) + "-" + std::to_string(n)))) ++failures;
        // Halfway through its adds the first thread deletes the entry stored beforehand, so a
        // delete also runs among the adds. Both calls return an error text on failure, which
        // counts as true here.
        if (t == 0 && n == kEach / 2 && delete_history_entries(std::string("doomed"))) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto items = load_history();
  EXPECT_EQ(items.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](const Item& i) { return i.id == "doomed"; }));
}

TEST_F(SettingsHistory, FailedSaveIsReportedAndTheEntryIsKeptUntilTheHistoryIsCleared) {
  // A plain file in the folder's place makes creating the path fail whatever rights the test runs
  // with.
  write_file(root_.path() / "config/Quintava", "a file where a folder belongs");
  auto error = add_history_entry(entry("a"));
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, ::testing::StartsWith("Couldn't save the history: "));
  EXPECT_TRUE(has_unsaved_history());
  // The waiting entry is loaded as if it were stored, and the reply to the page holds it too.
  EXPECT_EQ(load_history(), std::vector<Item>{entry("a")});
  EXPECT_EQ(history_reply(), serialize_history({entry("a")}));
  // Clearing drops what waits, even when the empty list cannot be written either.
  EXPECT_TRUE(delete_history_entries(std::nullopt));
  EXPECT_FALSE(has_unsaved_history());
  EXPECT_TRUE(load_history().empty());
}

// A full disk (a small tmpfs, or an injected write failure where this process may not mount): the
// entries wait in memory, and the retry writes them once space returns, with no further dictation.
TEST_F(SettingsHistory, EntriesThatCouldNotBeWrittenAreWrittenByTheRetryWhenSpaceReturns) {
  testing::FullDisk disk(dir_);
  ASSERT_EQ(add_history_entry(entry("stored")), std::nullopt);
  // The retry's 30 s pauses pass at once.
  auto clock = std::make_shared<platform::ManualClock>();
  // The real clock is kept to be put back at the end, and the swap comes before the disk fills so
  // that the retry starts on the manual one.
  const auto real_clock = std::exchange(platform::current().clock, clock);
  disk.fill();
  EXPECT_EQ(add_history_entry(entry("a")), "Couldn't save the history: No space left on device") << disk.mounted();
  EXPECT_TRUE(add_history_entry(entry("b")));
  EXPECT_EQ(load_history(), (std::vector<Item>{entry("b"), entry("a"), entry("stored")}));
  // A failed write leaves the earlier file whole, with only the stored entry in it.
  EXPECT_EQ(read_file(history_path()), serialize_history({entry("stored")}));
  disk.free();
  // The retry runs by itself, so the test waits until nothing is unsaved before it reads the file.
  EXPECT_TRUE(testing::wait_until([] { return !has_unsaved_history(); }));
  // The checks since the swap are EXPECT, which go on after a failure, so a failed one does not
  // leave the manual clock to later tests.
  platform::current().clock = real_clock;
  EXPECT_EQ(read_file(history_path()), serialize_history({entry("b"), entry("a"), entry("stored")}));
}

}  // namespace
}  // namespace quintava
