/*
 * Checks how milestones are parsed, timed, stored and marked as sent. Two tests feed text straight
 * to the parsers; those with the fixture work in its data folder, where milestones.json holds, by
 * name, the seconds since installation and a sent flag, and installed-at holds the start of that
 * count. They set the install time or leave it to the first recording, move the clock through
 * now_, and read the files back after the call. Sharing is off where a background upload could
 * change the flags or the file under the checks; where the upload itself is checked, wait_idle
 * lets it end first.
 */
#include "services/milestones.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/datetime.h"
#include "services/install_identity.h"
#include "usage_fixture.h"

namespace quintava {
namespace {

using usage_testing::UsageFixture;

TEST(MilestonesFileTest, ReadsOnlyWholeValidFiles) {
  struct Case {
    std::string text;
    // No value means that the text was refused, which differs from "{}", a valid file with no
    // milestones.
    std::optional<Milestones> read;
  };
  // One bad member refuses the whole file. The seconds must be written as a plain unsigned
  // integer, so 1e2 is refused although its value is whole, and 18446744073709551616 because it is
  // one past the 64-bit range. Of two members with the same name the last one counts: "a" ends as
  // 3, true.
  const Case cases[] = {
      {R"({"installed":[0,true]})", Milestones{{"installed", {0, true}}}},
      {" {\"a\" : [ 18446744073709551615 , false ] }\r\n\t ", Milestones{{"a", {UINT64_MAX, false}}}},
      {R"({"a":[1,false],"b":[2,true],"a":[3,true]})", Milestones{{"a", {3, true}}, {"b", {2, true}}}},
      {R"({"caf\u00e9":[5,false]})", Milestones{{"caf\xC3\xA9", {5, false}}}},
      {"{}", Milestones{}},
      {R"({"a":[1.5,false]})", std::nullopt},
      {R"({"a":[1e2,false]})", std::nullopt},
      {R"({"a":[-1,false]})", std::nullopt},
      {R"({"a":[18446744073709551616,false]})", std::nullopt},
      {R"({"a":[01,false]})", std::nullopt},
      {R"({"a":[3,false,1]})", std::nullopt},
      {R"({"a":[3]})", std::nullopt},
      {R"({"a":[false,3]})", std::nullopt},
      {R"({"a":[3,null]})", std::nullopt},
      {R"([["a",[3,false]]])", std::nullopt},
      {R"({"a":[3,false]} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_milestones(c.text), c.read) << c.text;
  // The members are written in name order, whatever the order in which they were given.
  EXPECT_EQ(serialize_milestones({{"installed", {0, true}}, {"dictation_10", {86400, false}}}),
            R"({"dictation_10":[86400,false],"installed":[0,true]})");
}

TEST(InstalledAtTest, ReadsDigitsWithAnOptionalPlusBetweenWhiteSpace) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  // Only white space around the number is dropped: "1 2" is refused, not cut at the gap. One plus
  // is allowed but needs a digit after it, and a value past 64 bits is refused rather than
  // wrapped.
  const Case cases[] = {
      {"1700000000", 1'700'000'000}, {" \t1700000000\n", 1'700'000'000}, {"+42", 42},
      {"\xE2\x80\x83" "7\xE3\x80\x80", 7},  // Unicode white space (em space, ideographic space)
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt},
      {"1.5", std::nullopt}, {"12a", std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_installed_at(c.text), c.value) << c.text;
}

class MilestonesTest : public UsageFixture {};

TEST_F(MilestonesTest, FirstStartStoresInstalledAtZeroAndTheInstallTimeAndUploads) {
  record_milestones(kInstalledMilestone, settings_);
  EXPECT_EQ(read_data_file("milestones.json"), R"({"installed":[0,false]})");
  EXPECT_EQ(read_data_file("installed-at"), std::to_string(kInstallTime));
  // The upload runs on the uploader's worker; the service's list and the sent flag are final only
  // once it is idle.
  insights_uploader().wait_idle();
  EXPECT_EQ(service_.milestones(), std::vector<std::string>{"installed"});
  EXPECT_EQ(read_data_file("milestones.json"), R"({"installed":[0,true]})");
}

// The install time is stored even when the data folder does not exist yet, so later milestones
// count from the first start, not from whenever the folder happened to appear.
TEST_F(MilestonesTest, FirstStartWithoutADataFolderStillStoresTheInstallTime) {
  // The case is void if the fixture has already made the folder, hence the assertion before
  // anything is recorded.
  ASSERT_FALSE(std::filesystem::exists(data_dir()));
  settings_.shareUsage = false;
  record_milestones(kInstalledMilestone, settings_);
  EXPECT_EQ(read_data_file("installed-at"), std::to_string(kInstallTime));
  now_ += 100;
  record_milestones(kFirstDictationMilestone, settings_);
  // Had the first start not stored its time, this recording would take its own time as the
  // installation and store 0 instead of 100.
  EXPECT_EQ(load_milestones().at("first_dictation").seconds, 100u);
}

TEST_F(MilestonesTest, ALaterStartLeavesTheFileAloneAndStillUploads) {
  installed_ago(5 * 86'400);
  write_data_file("milestones.json", R"({"installed":[0,true],"custom":[9,false]})");
  record_milestones(kInstalledMilestone, settings_);
  insights_uploader().wait_idle();
  // The upload sent the unsent member; "installed" itself was neither rewritten nor sent again.
  EXPECT_EQ(service_.milestones(), std::vector<std::string>{"custom"});
  EXPECT_EQ(load_milestones(), (Milestones{{"installed", {0, true}}, {"custom", {9, true}}}));

  // An upload writes the milestones back even when there is nothing to send, which would change
  // the file that the two stat calls compare.
  settings_.shareUsage = false;
  struct stat before {}, after {};
  ::stat((data_dir() / "milestones.json").c_str(), &before);
  record_milestones(kInstalledMilestone, settings_);
  ::stat((data_dir() / "milestones.json").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);  // a write replaces the file
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(MilestonesTest, ActiveDaysFollowTheTimeSinceInstallation) {
  settings_.shareUsage = false;
  struct Case {
    std::int64_t elapsed;
    bool active;
    std::vector<std::string> recorded;
  };
  // The limits are 1, 7 and 30 days in seconds, each tried one second short and exactly on it:
  // 604,799 still gives day 1 only, 604,800 adds day 7. The names come back in byte order, so
  // "active_day_30" stands before "active_day_7". Ninety days without activity record nothing, and
  // an install time in the future counts as zero seconds.
  const Case cases[] = {
      {86'399, true, {}},
      {86'400, true, {"active_day_1"}},
      {604'799, true, {"active_day_1"}},
      {604'800, true, {"active_day_1", "active_day_7"}},
      {2'591'999, true, {"active_day_1", "active_day_7"}},
      {2'592'000, true, {"active_day_1", "active_day_30", "active_day_7"}},
      {90 * 86'400, false, {}},
      {-3'600, true, {}},  // installed "later" than now
  };
  for (const auto& c : cases) {
    // Starts each case without the milestones of the one before, which would otherwise still be in
    // the file.
    std::filesystem::remove_all(data_dir());
    installed_ago(c.elapsed);
    record_active_day(settings_, c.active);
    std::vector<std::string> recorded;
    for (const auto& [name, milestone] : load_milestones()) {
      recorded.push_back(name);
      // The value is the time actually elapsed, not the limit that was passed: after 604,800
      // seconds both "active_day_1" and "active_day_7" hold 604,800.
      EXPECT_EQ(milestone, (Milestone{static_cast<std::uint64_t>(std::max<std::int64_t>(c.elapsed, 0)), false}));
    }
    EXPECT_EQ(recorded, c.recorded) << c.elapsed;
    // Without activity the file is not even created.
    if (!c.active) {
      EXPECT_FALSE(data_file_exists("milestones.json"));
    }
  }
}

TEST_F(MilestonesTest, AClockBefore1970RecordsZeroAndNoActiveDay) {
  settings_.shareUsage = false;
  // The times are unsigned, so a clock ten seconds before the epoch has to be taken as 0;
  // converted as it is, it would become a huge number.
  now_ = -10;
  record_milestones(kInstalledMilestone, settings_);
  record_active_day(settings_, true);
  EXPECT_EQ(load_milestones(), (Milestones{{"installed", {0, false}}}));
  EXPECT_EQ(read_data_file("installed-at"), "0");
}

TEST_F(MilestonesTest, AnInvalidInstallTimeIsReplacedByNow) {
  // "17e8" is a number to a general parser, but only plain digits are accepted here. Each refused
  // text is replaced in the file as well, so later calls count from the same moment.
  for (std::string stored : {"-5", "", "17e8", "abc"}) {
    write_data_file("installed-at", stored);
    EXPECT_EQ(installed_at(), kInstallTime) << stored;
    EXPECT_EQ(read_data_file("installed-at"), std::to_string(kInstallTime));
  }
  write_data_file("installed-at", " +1600000000\n");
  EXPECT_EQ(installed_at(), 1'600'000'000u);
  // A valid time is left byte for byte as it was, with its plus and white space, and not rewritten
  // in a plain form.
  EXPECT_EQ(read_data_file("installed-at"), " +1600000000\n");
}

TEST_F(MilestonesTest, TheInstallIdIsAny36ByteTextOrANewUuid) {
  // The length is taken after trimming: the file has 38 bytes, the id 36. Nothing else about the
  // text is checked, so 36 letters pass although they are no UUID.
  const std::string letters(36, 'q');
  write_data_file("install-id", " " + letters + "\n");
  EXPECT_EQ(install_id(), letters);
  for (std::size_t size : {35u, 37u}) {
    write_data_file("install-id", std::string(size, 'q'));
    const std::string id = install_id();
    EXPECT_EQ(id.size(), 36u);
    // In the 8-4-4-4-12 form of a UUID, index 14 is the first digit of the third group, which
    // holds the version: 4 for a random one.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(read_data_file("install-id"), id);
    // The new id was stored, so a second call answers the same one instead of making another.
    EXPECT_EQ(install_id(), id);
  }
}

TEST_F(MilestonesTest, AnUnreadableFileIsMovedAsideBeforeANewOneReplacesIt) {
  settings_.shareUsage = false;
  installed_ago(0);
  write_data_file("milestones.json", R"({"installed":[1.5,false]})");
  // A damaged file reads as having no milestones, so a recording that simply saved its result
  // would destroy the old content.
  EXPECT_TRUE(load_milestones().empty());
  record_milestones(kInstalledMilestone, settings_);
  EXPECT_EQ(read_data_file("milestones.json"), R"({"installed":[0,false]})");
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir()))
    if (entry.path().extension() == ".bad") aside.push_back(testing_support::read_file(entry.path()));
  // Exactly one file was set aside, with the damaged text unchanged.
  EXPECT_EQ(aside, std::vector<std::string>{R"({"installed":[1.5,false]})"});

  // Where it cannot be moved aside, it is not written over either.
  testing_support::CrampedDataFolders cramped(root_.path() / "cramped");
  // The new data folder has no install time of its own yet.
  installed_ago(0);
  write_data_file("milestones.json", "{damaged");
  record_milestones(kFirstDictationMilestone, settings_);
  // The recording is given up here: keeping the damaged text comes before storing the new
  // milestone.
  EXPECT_EQ(read_data_file("milestones.json"), "{damaged");
}

// Four threads record ten different names each and mark everything present as sent after each one.
// If reading, changing and writing back were not one step, a thread could save an older set over a
// newer one, and a name would be missing from the 40 or a flag would be false again.
TEST_F(MilestonesTest, ConcurrentRecordingsAndMarksLoseNothing) {
  settings_.shareUsage = false;
  installed_ago(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        record_milestones("m" + std::to_string(t) + "-" + std::to_string(i), settings_);
        update_milestones([](Milestones& m) {
          for (auto& [name, milestone] : m) milestone.sent = true;
          return true;
        });
      }
    });
  for (auto& thread : threads) thread.join();
  const Milestones stored = load_milestones();
  EXPECT_EQ(stored.size(), 40u);
  for (const auto& [name, milestone] : stored) EXPECT_TRUE(milestone.sent) << name;
}

// What start-up and a finished dictation record, by the time since installation and the history.
TEST_F(MilestonesTest, StartUpAndDictationsRecordTheirMilestones) {
  settings_.shareUsage = false;
  struct Case {
    // Runs inside the loop, after the data folder has been cleared and the install time set;
    // entries added while the table is built would not survive that.
    std::function<void()> record;
    std::int64_t elapsed;
    std::vector<std::string> recorded;
  };
  const std::int64_t day = 86'400;
  // An entry one day old always falls on the previous UTC day. One 60 seconds old counts as today
  // only while the fixture's clock is at least a minute past UTC midnight.
  auto entry_at = [this](std::int64_t seconds_ago) {
    Item item;
    item.date = UtcTime{std::chrono::sys_seconds(std::chrono::seconds(now_.load() - seconds_ago)), 0};
    return item;
  };
  // At start-up the active day depends on an entry from today; a dictation counts as activity by
  // itself. The number given to record_dictation_usage is the count before this dictation: 0 gives
  // "first_dictation", 9 gives "dictation_10", while 5 and 10 give neither.
  const Case cases[] = {
      {[&] { record_start_milestones(settings_); }, 3 * day, {"installed"}},  // no history
      {[&] {
         // A failed assertion leaves only this lambda, not the test, so the loop still goes on to
         // the other cases.
         ASSERT_FALSE(add_history_entry(entry_at(day)));  // yesterday only
         record_start_milestones(settings_);
       },
       3 * day, {"installed"}},
      {[&] {
         ASSERT_FALSE(add_history_entry(entry_at(day)));
         ASSERT_FALSE(add_history_entry(entry_at(60)));
         record_start_milestones(settings_);
       },
       3 * day, {"active_day_1", "installed"}},
      {[&] { record_dictation_usage(0, settings_); }, 0, {"first_dictation"}},
      {[&] { record_dictation_usage(9, settings_); }, 8 * day, {"active_day_1", "active_day_7", "dictation_10"}},
      {[&] { record_dictation_usage(5, settings_); }, 2 * day, {"active_day_1"}},
      {[&] { record_dictation_usage(10, settings_); }, 0, {}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(data_dir());
    installed_ago(c.elapsed);
    c.record();
    std::vector<std::string> recorded;
    for (const auto& [name, milestone] : load_milestones()) recorded.push_back(name);
    EXPECT_EQ(recorded, c.recorded) << c.elapsed;
  }
}

TEST_F(MilestonesTest, HistoryTodayIsAnyEntryOnTheCurrentUtcDay) {
  auto at = [](std::int64_t seconds) {
    Item item;
    item.date = UtcTime{std::chrono::sys_seconds(std::chrono::seconds(seconds)), 0};
    return item;
  };
  // Exactly 19,676 days of 86,400 seconds, so one second less belongs to the day before.
  const std::int64_t midnight = 1'700'006'400;  // 2023-11-15T00:00:00Z
  now_ = midnight + 60;
  EXPECT_FALSE(has_history_today({}));
  EXPECT_FALSE(has_history_today({at(midnight - 1)}));
  // Today's entry comes last, so looking at the first one is not enough. The other two are less
  // than 24 hours old but from yesterday, and do not count by themselves.
  EXPECT_TRUE(has_history_today({at(midnight - 1), at(midnight - 7200), at(midnight)}));
  now_ = midnight - 1;
  // Entry and clock are 86,399 seconds apart, the first and the last second of the same UTC day.
  EXPECT_TRUE(has_history_today({at(midnight - 86'400)}));
}

}  // namespace
}  // namespace quintava
