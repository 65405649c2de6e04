/*
 * Runs the two tasks behind the tray's update item, the repeating background check and the user's
 * own update action, against a running page host, a feed on loopback and a recording launcher. The
 * fixture supplies waits that return at once, the answer to whether a meeting records, and a
 * manual clock, so timing is read back as numbers. Results show in the item's text, the states
 * sent to the bar, standard error and the host's loop, whose end is the program's end. The bar's
 * hide is sent from a thread of its own, so tests wait for a number of states before they read
 * them.
 */
#include "services/updates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "pages/config.h"
#include "pages/events.h"
#include "pages/page_table.h"
#include "platform/platform.h"
#include "platform/virtual/manual_clock.h"
#include "platform/virtual/recording_launcher.h"
#include "records/data_dir.h"
#include "testing/run_task.h"
#include "update_testing.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using update_testing::FakeUpdateService;
using update_testing::MinisignKeyPair;

// Stands in for the pages and keeps what the bar's window is sent. The lock is needed because a
// delayed hide arrives from another thread while the test reads.
class PillRecorder final : public EventSink {
 public:
  bool send(std::string_view window, std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard guard(lock_);
    // Other events are dropped but still reported as delivered, so the sender goes on as it would
    // with a real window.
    if (window == "pill" && event == "pill") states_.push_back(payload);
    return true;
  }
  std::vector<nlohmann::json> states() {
    std::lock_guard guard(lock_);
    // Returns a copy made under the lock, so callers can index it while more states arrive.
    return states_;
  }
  // Waits until `count` states have been sent; false after 10 s.
  bool wait_for(std::size_t count) {
    for (int i = 0; i < 10'000; ++i) {
      if (states().size() >= count) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<nlohmann::json> states_;
};

// Ends the background task from inside a wait.
struct EndOfTest {};

class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole platform is saved, not just the two members replaced below, and it is put back in
    // TearDown().
    saved_ = platform::current();
    platform::current().launcher = launcher_;
    platform::current().clock = clock_;  // the bar's delayed hide passes at once
    start_host(page_host_setup(build_app_context(embedded_pages())));
    service_.set_installer(installer_);
  }
  void TearDown() override {
    // The order matters: the sink goes first so that no more events are sent to it, then the host
    // is stopped and its loop awaited, and only then does the platform change back under them.
    set_event_sink(nullptr);
    if (host_) host_->exit(0);
    // The future is no longer valid once a test has called get() on it, and waiting on it then
    // would be undefined.
    if (loop_.valid()) loop_.wait();
    platform::current() = saved_;
  }

  // Also used by a test that needs other windows. That test must stop the running host and wait
  // for its loop first.
  void start_host(platform::PageHostSetup setup) {
    auto started = platform::start_page_host(std::move(setup), app_data_dir().string());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<platform::PageHost>>(started));
    host_ = std::get<std::shared_ptr<platform::PageHost>>(std::move(started));
    // The item starts with its plain text at index 0, where item_text() reads it.
    host_->create_tray({"main", "Quintava", {{"update", "Check for Updates\u2026", true, false}}});
    set_event_sink(pills_);
    // The loop holds its own reference to the host, so the host lives until run() returns even if
    // host_ is reset or replaced.
    loop_ = std::async(std::launch::async, [host = host_] { return host->run(); });
  }

  // Reads release_key_ and running_version_ at each call. make_updater calls it when a task asks
  // for an updater, so a test must set both before it runs the task.
  UpdaterConfig config() const {
    UpdaterConfig config;
    config.endpoints = {service_.url("/updates-windows.json")};
    config.public_key = release_key_ ? key_pair_.public_key() : "";
    config.install_mode = "passive";
    config.running_version = running_version_;
    config.folder = root_.path() / "updates";
    return config;
  }

  // The app with waits that return at once; `on_wait` runs at each, with its number from 1.
  UpdateApp app(std::function<void(int, std::chrono::seconds)> on_wait = nullptr) {
    UpdateApp app;
    app.host = host_;
    app.make_updater = [this] { return Updater::make(config()); };
    // A coroutine reaches its captures through the closure it was called on, so the UpdateApp must
    // outlive the tasks this returns.
    app.wait = [this, on_wait](std::chrono::seconds duration) -> Task<void> {
      waits_.push_back(duration);
      if (on_wait) on_wait(static_cast<int>(waits_.size()), duration);
      co_return;
    };
    // Answers by counting the asks: with meeting_from_ask_ at 2 the first ask gets false and the
    // second and later ones true, which places a meeting's start between two steps of an
    // installation.
    app.meeting_recording = [this] {
      const int ask = ++meeting_asks_;
      return meeting_from_ask_ > 0 && ask >= meeting_from_ask_;
    };
    return app;
  }

  std::string item_text() const { return host_->tray()->items.at(0).text; }
  bool pill_visible() const { return host_->window("pill")->visible; }

  testing_support::TempDir root_;
  // Declared after root_, because members are initialised in this order and it takes the path of
  // root_.
  testing_support::DataFolders folders_{root_.path()};
  MinisignKeyPair key_pair_;
  FakeUpdateService service_;
  const std::string installer_ = "MZ the next installer";
  std::string running_version_ = "0.10.0";
  bool release_key_ = true;  // false: a build without a release key
  std::atomic<int> meeting_asks_{0};
  int meeting_from_ask_ = 0;  // the ask from which on a meeting records; 0: none does
  std::vector<std::chrono::seconds> waits_;
  std::shared_ptr<platform::RecordingLauncher> launcher_ = std::make_shared<platform::RecordingLauncher>();
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<PillRecorder> pills_ = std::make_shared<PillRecorder>();
  std::shared_ptr<platform::PageHost> host_;
  std::future<int> loop_;
  platform::Platform saved_;
};

TEST(UpdateTextsTest, TheItemNamesTheVersionCutToItsLength) {
  EXPECT_EQ(update_item_text("0.11.0"), "\u2B06 Update to Quintava 0.11.0\u2026");
  // The version has 106 characters and is cut to 32: "1.0.0-" and 26 of the letters. The ellipsis
  // comes on top of that.
  const std::string long_version = "1.0.0-" + std::string(100, 'a');
  EXPECT_EQ(update_item_text(long_version), "\u2B06 Update to Quintava " + long_version.substr(0, 32) + "\u2026");
  EXPECT_EQ(
      serialize_pill_state(up_to_date_notice("0.10.0-rc.1+b.7")),
      R"({"phase":"done","level":0.0,"mode":"","locked":false,"message":"Quintava 0.10.0-rc.1+b.7 is up to date",)"
      R"("theme":"","accent":"","scale":0.0,"elapsed":0.0})");
}

// Each background check names what it finds; the text changes only for a newer version and never
// goes back. The first check comes after 20 s, each next one 21,600 s after the one before.
TEST_F(UpdatesTest, BackgroundChecksRenameTheItemOnlyForANewerVersion) {
  struct Step {
    std::function<void()> feed;
    std::string text_after;
  };
  const std::vector<Step> steps{
      {[&] { service_.offer("0.10.0"); }, "Check for Updates\u2026"},
      {[&] { service_.offer("0.11.0"); }, "\u2B06 Update to Quintava 0.11.0\u2026"},
      {[&] { service_.set_feed("{}", 500); }, "\u2B06 Update to Quintava 0.11.0\u2026"},
      {[&] { service_.offer("0.9.0"); }, "\u2B06 Update to Quintava 0.11.0\u2026"},
      {[&] { service_.offer("0.12.0-beta"); }, "\u2B06 Update to Quintava 0.12.0-beta\u2026"},
  };
  std::vector<std::string> texts;
  // Wait n sets the feed for check n, and wait n + 1 reads the text that check left. Five steps
  // therefore need six waits.
  auto background = app([&](int wait, std::chrono::seconds) {
    if (wait > 1) texts.push_back(item_text());  // what the check before this wait left
    // Must come before the line that indexes `steps`: at the sixth wait the index would be 5, one
    // past the end. The exception is also the only way out of the endless check.
    if (wait > static_cast<int>(steps.size())) throw EndOfTest{};
    steps[static_cast<std::size_t>(wait - 1)].feed();
  });
  EXPECT_THROW(testing::run_task(check_for_updates(background)), EndOfTest);

  std::vector<std::string> expected;
  for (const auto& step : steps) expected.push_back(step.text_after);
  EXPECT_EQ(texts, expected);
  // Six waits in all: 20 s, then five of 21,600 s, which is six hours. The last one is noted
  // before the exception ends the task.
  std::vector<std::chrono::seconds> expected_waits{20s};
  expected_waits.insert(expected_waits.end(), steps.size(), 21'600s);
  EXPECT_EQ(waits_, expected_waits);
  EXPECT_TRUE(pills_->states().empty()) << "a background check shows nothing";
}

TEST_F(UpdatesTest, TheActionSaysUpToDateOnTheBarAndHidesIt) {
  running_version_ = "0.10.0-rc.1+build.5";
  // The same version without its build metadata, which has equal precedence, so the action finds
  // nothing newer. The notice still gives the running version in full.
  service_.offer("0.10.0-rc.1");
  testing::run_task(install_update(app()));
  ASSERT_TRUE(pills_->wait_for(2));
  const auto states = pills_->states();
  EXPECT_EQ(states[0]["phase"], "done");
  EXPECT_EQ(states[0]["message"], "Quintava 0.10.0-rc.1+build.5 is up to date");
  EXPECT_EQ(states[1]["phase"], "hidden");
  EXPECT_TRUE(pill_visible());  // the page hides its own window when "hidden" arrives
  // A fresh ManualClock gives the starting time. The difference is what the delayed hide waited,
  // so the notice stays on the bar for 1.8 s.
  EXPECT_EQ(clock_->now() - platform::ManualClock().now(), std::chrono::milliseconds(1800));
  EXPECT_EQ(item_text(), "Check for Updates\u2026");
}

TEST_F(UpdatesTest, WithoutTheBarsWindowTheNoticeIsSentButNothingIsShownOrHidden) {
  // The fixture's host is ended and its loop awaited before a second one starts without the bar's
  // window.
  host_->exit(0);
  loop_.wait();
  auto setup = page_host_setup(build_app_context(embedded_pages()));
  std::erase_if(setup.windows, [](const auto& window) { return window.label == "pill"; });
  start_host(std::move(setup));
  service_.offer("0.10.0");
  testing::run_task(install_update(app()));
  ASSERT_EQ(pills_->states().size(), 1u);
  EXPECT_EQ(pills_->states()[0]["phase"], "done");
  // A hide thread holds the clock until its wait has passed: neither the one nor the other.
  EXPECT_EQ(clock_.use_count(), 2) << "no hide was scheduled";
  EXPECT_EQ(clock_->now(), platform::ManualClock().now()) << "no hide was scheduled";
}

TEST_F(UpdatesTest, AFailedCheckWritesOneLineAndShowsNothing) {
  service_.set_feed("{}", 503);
  ::testing::internal::CaptureStderr();
  testing::run_task(install_update(app()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "update check failed: the update feed answered 503 Service Unavailable\n");
  EXPECT_TRUE(pills_->states().empty());
  EXPECT_FALSE(pill_visible());
}

// A build without a release key asks no feed and installs nothing, however well an update is
// signed; the background check leaves no trace and the tray's item says plainly why.
TEST_F(UpdatesTest, WithoutAReleaseKeyNothingIsAskedOrInstalledAndTheItemSaysWhy) {
  release_key_ = false;
  // The offer is newer and properly signed, so the missing key is the only thing left that can
  // stop it.
  service_.offer("0.11.0", key_pair_.sign(installer_, "Quintava 0.11.0"));
  // Two waits pass and the third ends the task, so the background check gets two rounds in which
  // to leave a trace.
  auto background = app([](int wait, std::chrono::seconds) {
    if (wait > 2) throw EndOfTest{};
  });
  EXPECT_THROW(testing::run_task(check_for_updates(background)), EndOfTest);
  EXPECT_EQ(item_text(), "Check for Updates\u2026");
  EXPECT_TRUE(pills_->states().empty());

  ::testing::internal::CaptureStderr();
  testing::run_task(install_update(app()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "update check failed: updates are not set up for this build\n");
  // The error and the hide after it. The background rounds added nothing, so the error is at index
  // 0.
  ASSERT_TRUE(pills_->wait_for(2));
  EXPECT_EQ(pills_->states()[0]["phase"], "error");
  EXPECT_EQ(pills_->states()[0]["message"], "Updates are not set up for this build");
  // Counts the background rounds and the user's action together: neither reached the service.
  EXPECT_EQ(service_.feed_requests(), 0);
  EXPECT_EQ(service_.downloads(), 0);
  EXPECT_TRUE(launcher_->launches().empty());
  EXPECT_EQ(loop_.wait_for(0s), std::future_status::timeout) << "the program runs on";
}

TEST_F(UpdatesTest, AVerifiedUpdateStartsTheInstallerAndEndsTheProgram) {
  service_.offer("0.11.0", key_pair_.sign(installer_, "Quintava 0.11.0"));
  testing::run_task(install_update(app()));
  ASSERT_EQ(loop_.wait_for(10s), std::future_status::ready);
  // Exit code 0: handing over to the installer is a normal end. get() also makes the future
  // invalid, so TearDown() does not wait on it again.
  EXPECT_EQ(loop_.get(), 0);
  ASSERT_EQ(launcher_->launches().size(), 1u);
  EXPECT_EQ(launcher_->launches()[0].content, installer_);
  // The loop has ended by itself, and an empty host_ keeps TearDown() from calling exit() a second
  // time.
  host_.reset();
}

TEST_F(UpdatesTest, NoUpdateIsInstalledWhileAMeetingRecordsOrWhenItsSignatureFails) {
  struct Case {
    int meeting_from_ask;  // 1: records from the start; 2: begins during the download
    std::string signature;
    std::string message;
    std::string err;
    int downloads;
  };
  MinisignKeyPair other;
  const std::string good = key_pair_.sign(installer_, "Quintava 0.11.0");
  // A meeting is asked about twice, before the download and again before the start. In the first
  // case the first ask stops it with 0 downloads; in the second the file is fetched and then
  // dropped. The last case fails on the key's id, before any download.
  const Case cases[] = {
      {1, good, "Stop the meeting notes first to update", "", 0},
      {2, good, "Stop the meeting notes first to update", "", 1},
      // Standard error says why; the bar, too short for it, says what.
      {0, other.sign(installer_, "Quintava 0.11.0"), "Quintava 0.11.0 was not installed",
       "update failed: it is signed with another key\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The count must start again at 0, or the asks of the case before would shift the point at
    // which this meeting begins.
    meeting_asks_ = 0;
    meeting_from_ask_ = c.meeting_from_ask;
    service_.offer("0.11.0", c.signature);
    // The recorder keeps the states of earlier cases, so this case's error is found at index
    // `before`.
    const std::size_t before = pills_->states().size();
    const int downloads_before = service_.downloads();
    ::testing::internal::CaptureStderr();
    testing::run_task(install_update(app()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    // Waits for the hide as well as the error. Otherwise a late hide could arrive during the next
    // case and take the place of its error.
    ASSERT_TRUE(pills_->wait_for(before + 2));
    EXPECT_EQ(pills_->states()[before]["phase"], "error");
    EXPECT_EQ(pills_->states()[before]["message"], c.message);
    EXPECT_EQ(service_.downloads() - downloads_before, c.downloads);
    // Matters most for the second case, where the installer was downloaded and must be gone again.
    EXPECT_FALSE(std::filesystem::exists(config().folder / "Quintava-setup.exe"));
  }
  EXPECT_TRUE(launcher_->launches().empty());
  // A wait of zero only asks whether the loop has ended; a timeout means the host still runs.
  EXPECT_EQ(loop_.wait_for(0s), std::future_status::timeout) << "the program runs on";
}

// The Linux desktop has no installer launcher: a verified update is not downloaded, the bar says
// so and standard error why, and the program runs on.
TEST_F(UpdatesTest, WithoutALauncherTheUpdateIsNotDownloadedAndTheUserIsToldWhy) {
  platform::current().launcher = nullptr;
  // The signature is good, so the refusal can only come from the missing launcher.
  service_.offer("0.11.0", key_pair_.sign(installer_, "Quintava 0.11.0"));
  ::testing::internal::CaptureStderr();
  testing::run_task(install_update(app()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "update failed: this system cannot start an installer\n");
  ASSERT_TRUE(pills_->wait_for(2));
  EXPECT_EQ(pills_->states()[0]["phase"], "error");
  EXPECT_EQ(pills_->states()[0]["message"], "Quintava 0.11.0 was not installed");
  EXPECT_EQ(service_.downloads(), 0);
  EXPECT_EQ(loop_.wait_for(0s), std::future_status::timeout) << "the program runs on";
}

}  // namespace
}  // namespace quintava
