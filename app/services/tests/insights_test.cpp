/*
 * Checks the records that insights are made of and the runs that upload them. The record tests
 * compare the built text directly, with the system's version report replaced by a fixed one. The
 * upload tests put files in the fixture's data folder, choose the status with which its service
 * answers, start a run and compare the requests received with the files left behind. A run called
 * through send_insights has made its requests when the call returns; one that goes through the
 * uploader's worker has to be awaited with wait_idle before anything is checked.
 */
#include "services/insights_record.h"

#include <gtest/gtest.h>

#include "platform/os_version.h"
#include "platform/platform.h"
#include "services/insights_upload.h"
#include "testing/gate.h"
#include "usage_fixture.h"

namespace quintava {
namespace {

using usage_testing::UsageFixture;

// The system's version report as a test sets it.
class FixedOsVersion final : public platform::OsVersion {
 public:
  explicit FixedOsVersion(std::optional<std::string> report) : report_(std::move(report)) {}
  std::optional<std::string> version_report() override { return report_; }

 private:
  // No value stands for a system that gives no report; the version text is then "unknown".
  std::optional<std::string> report_;
};

// Puts a fixed version report into the process-wide platform for the life of the object. The
// destructor puts the saved one back, so nested objects must end in the reverse order of their
// creation.
class ScopedOsVersion {
 public:
  explicit ScopedOsVersion(std::optional<std::string> report) : saved_(platform::current().os_version) {
    platform::current().os_version = std::make_shared<FixedOsVersion>(std::move(report));
  }
  ~ScopedOsVersion() { platform::current().os_version = saved_; }

 private:
  std::shared_ptr<platform::OsVersion> saved_;
};

TEST(InsightsRecordTest, TheVersionTextOfTheSystemsReport) {
  struct Case {
    std::optional<std::string> report;
    std::string text;
  };
  // The text starts after the first "[" and ends at the next bracket of either kind, or at the end
  // of the report when none follows: "[Version 10.0 build [x]" gives "10.0 build". White space
  // around it goes, and so does "Version ", even twice, but not in lower case. Empty brackets give
  // an empty text, whereas a report without a bracket gives "unknown". A byte that is not UTF-8
  // becomes U+FFFD.
  const Case cases[] = {
      {"\r\nMicrosoft Windows [Version 10.0.22631.4460]\r\n", "10.0.22631.4460"},
      {"Microsoft Windows [version 10.0.1]", "version 10.0.1"},
      {"Windows [Version 10.0 build [x]", "10.0 build"},
      {"Windows [ Version 6.1 \n", "6.1"},
      {"[Version Version 1]", "1"},
      {"no bracket here", "unknown"},
      {std::nullopt, "unknown"},
      {"[]", ""},
      {"[10.\xFF]", "10.\xEF\xBF\xBD"},
      {"Linux [Version 6.1.0-13-amd64]", "6.1.0-13-amd64"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_version_text(c.report), c.text) << c.report.value_or("(none)");
}

TEST(InsightsRecordTest, RecordsAreCompactWithTheirKeysInByteOrder) {
  ScopedOsVersion os("Microsoft Windows [Version 10.0.22631.4460]");
  Settings settings;
  settings.language = "de";
  settings.fixGrammar = false;
  EXPECT_EQ(serialize_insights_record(milestone_record(insights_base_fields(settings), "ID", "first_dictation", 42)),
            R"({"arch":"x86_64","engine":"local","grammar":false,"id":"ID","kind":"milestone","language":"de",)"
            R"("milestone":"first_dictation","model":"pc","os":"windows-10.0.22631.4460","seconds":42,)"
            R"("version":"0.10.0","writeIn":"same"})");

  // An empty language is sent as "auto", but an output language of one space is not taken as empty
  // and goes out as it is, where the default gave "same".
  settings.language = "";
  settings.outputLanguage = " ";
  settings.provider = "openai";  // no key stored and no offline model: the cloud provider
  EXPECT_EQ(serialize_insights_record(crash_record(insights_base_fields(settings), "ID", "panic: \"x\"\n\x01")),
            R"({"arch":"x86_64","engine":"openai","grammar":false,"id":"ID","kind":"crash","language":"auto",)"
            R"("model":"pc","os":"windows-10.0.22631.4460","report":"panic: \"x\"\n\u0001","version":"0.10.0",)"
            R"("writeIn":" "})");
}

// The limit counts characters, not bytes: `wide` holds exactly the limit in two-byte characters,
// so it is twice the limit in bytes and must still come through whole. One more character, "x", is
// dropped without splitting the one before it.
TEST(InsightsRecordTest, TheCrashReportIsCutByCharacters) {
  const std::string two_bytes = "\xC3\xA9";
  std::string long_text(kCrashReportLimit + 1, 'a');
  std::string wide;
  for (std::size_t i = 0; i < kCrashReportLimit; ++i) wide += two_bytes;
  auto report = [](std::string_view text) { return std::get<std::string>(crash_record({}, "", text).at("report")); };
  EXPECT_EQ(report(long_text), long_text.substr(0, kCrashReportLimit));
  EXPECT_EQ(report(wide), wide);
  EXPECT_EQ(report(wide + "x"), wide);
}

class InsightsUploadTest : public UsageFixture {
 protected:
  // Constructed after the fixture's base and destroyed before it, so the fixed version is in place
  // for the whole test body.
  ScopedOsVersion os_{"Microsoft Windows [Version 10.0.1]"};
};

TEST_F(InsightsUploadTest, SendsEachUnsentMilestoneThenTheCrashReport) {
  write_data_file("milestones.json", R"({"a":[1,false],"b":[2,false],"c":[3,true]})");
  write_data_file("last-crash.txt", "panic: boom");
  write_data_file("install-id", "0b7c3e52-5c4e-4c2e-9a53-6f3f8e3c2a11");
  // The crash record has no "milestone" member, so it falls back to "" and gets 204 like "a"; only
  // "b" is refused.
  service_.answer_with([](const auto& call) { return call.record.value("milestone", "") == "b" ? 500 : 204; });

  send_insights(settings_, insights_endpoint());

  const auto calls = service_.calls();
  // "c" is already marked as sent and makes no request. The refusal of "b" does not end the run:
  // the crash report still follows.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].record["milestone"], "a");
  EXPECT_EQ(calls[0].record["seconds"], 1);
  EXPECT_EQ(calls[1].record["milestone"], "b");
  EXPECT_EQ(calls[2].record["kind"], "crash");
  EXPECT_EQ(calls[2].record["report"], "panic: boom");
  for (const auto& call : calls) {
    EXPECT_EQ(call.content_type, "application/json");
    EXPECT_EQ(call.record["id"], "0b7c3e52-5c4e-4c2e-9a53-6f3f8e3c2a11");
    EXPECT_TRUE(call.body.starts_with(R"({"arch":"x86_64",)")) << call.body;
    EXPECT_TRUE(call.body.ends_with(R"("writeIn":"same"})")) << call.body;
  }
  // Only the milestone that the service took changes its flag; "b" stays unsent for the next run.
  EXPECT_EQ(read_data_file("milestones.json"), R"({"a":[1,true],"b":[2,false],"c":[3,true]})");
  EXPECT_FALSE(data_file_exists("last-crash.txt"));

  // The next run sends only what was not taken.
  service_.answer_with(nullptr);
  send_insights(settings_, insights_endpoint());
  // The service's list covers both runs: "a" and "b" from the first, then "b" alone from the
  // second.
  EXPECT_EQ(service_.milestones(), (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_EQ(read_data_file("milestones.json"), R"({"a":[1,true],"b":[2,true],"c":[3,true]})");
}

TEST_F(InsightsUploadTest, TheCrashFileStaysUnlessTheServiceTookIt) {
  struct Case {
    std::string report;
    int status;
    std::size_t requests;
    bool kept;
  };
  const Case cases[] = {
      {"", 200, 1, false},             // an empty report is still a report
      {"panic: x", 503, 1, true},      // not taken: sent again next time
      {"panic: \xFF\xFE", 200, 0, true},  // not UTF-8: never sent, never deleted
  };
  for (const auto& c : cases) {
    write_data_file("last-crash.txt", c.report);
    // The service keeps the calls of the earlier cases, so each case counts only the difference. A
    // crash file kept by one case is overwritten by the next.
    const std::size_t before = service_.calls().size();
    service_.answer_with([status = c.status](const auto&) { return status; });
    send_insights(settings_, insights_endpoint());
    EXPECT_EQ(service_.calls().size() - before, c.requests) << c.report;
    EXPECT_EQ(data_file_exists("last-crash.txt"), c.kept) << c.report;
  }
}

// Only the status says whether the service took a record: a body past the cap does not undo a
// success, nor make a refusal one.
TEST_F(InsightsUploadTest, AnAnswerPastTheBodyCapCountsByItsStatus) {
  InsightsEndpoint endpoint = insights_endpoint();
  endpoint.max_body = 1;  // the service's "{}" is longer
  write_data_file("milestones.json", R"({"a":[1,false]})");
  write_data_file("last-crash.txt", "panic: boom");
  service_.answer_with([](const auto&) { return 503; });
  send_insights(settings_, endpoint);
  EXPECT_EQ(read_data_file("milestones.json"), R"({"a":[1,false]})");
  EXPECT_TRUE(data_file_exists("last-crash.txt"));

  service_.answer_with([](const auto&) { return 200; });
  send_insights(settings_, endpoint);
  EXPECT_EQ(read_data_file("milestones.json"), R"({"a":[1,true]})");
  EXPECT_FALSE(data_file_exists("last-crash.txt"));
  send_insights(settings_, endpoint);
  // Two requests refused, two taken and none in the third run make four.
  EXPECT_EQ(service_.calls().size(), 4u);  // nothing sent again
}

TEST_F(InsightsUploadTest, WithNothingToSendARunOnlyWritesTheMilestonesBack) {
  send_insights(settings_, insights_endpoint());
  EXPECT_TRUE(service_.calls().empty());
  EXPECT_EQ(read_data_file("milestones.json"), "{}");
  EXPECT_TRUE(data_file_exists("install-id"));
}

TEST_F(InsightsUploadTest, NothingHappensWhileSharingIsOff) {
  write_data_file("milestones.json", R"({"a":[1,false]})");
  settings_.shareUsage = false;
  send_insights_async(settings_);
  // Without this wait the checks could pass simply because a wrongly started upload had not
  // reached the service yet.
  insights_uploader().wait_idle();
  EXPECT_TRUE(service_.calls().empty());
  // With sharing off, not even an identifier for the installation is created.
  EXPECT_FALSE(data_file_exists("install-id"));
}

// A service that does not answer holds the one worker; requests meanwhile make one more run, not
// one thread each.
TEST_F(InsightsUploadTest, RequestsDuringARunMakeOneMoreRun) {
  installed_ago(0);
  testing::Gate gate;
  std::atomic<int> in_flight{0}, most{0};
  // Holds each request at the gate and keeps the highest number seen in flight at once. The lambda
  // refers to locals of this test, so the worker must be idle before they go out of scope.
  service_.answer_with([&](const auto&) {
    most = std::max(most.load(), ++in_flight);
    gate.wait();
    --in_flight;
    return 200;
  });
  record_milestones("first", settings_);
  // The first run must be inside its request before the others are recorded; otherwise it might
  // pick up some of them itself and nothing would be requested during a run.
  gate.wait_arrived();
  for (int i = 0; i < 5; ++i) record_milestones("later-" + std::to_string(i), settings_);
  gate.open();
  insights_uploader().wait_idle();

  EXPECT_EQ(most.load(), 1);
  // Each name arrives once: "first" from the held run and the five others, in name order,
  // afterwards.
  EXPECT_EQ(service_.milestones(),
            (std::vector<std::string>{"first", "later-0", "later-1", "later-2", "later-3", "later-4"}));
  // The held run read the milestones before the later ones were recorded, so marking "first" as
  // sent must not write that older set back over them.
  for (const auto& [name, milestone] : load_milestones()) EXPECT_TRUE(milestone.sent) << name;
}

}  // namespace
}  // namespace quintava
