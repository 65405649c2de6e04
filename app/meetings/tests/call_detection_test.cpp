#include "meetings/call_detection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "meeting_host_fixture.h"
#include "testing/wait.h"

namespace quintava {
namespace {

using Names = std::vector<std::string>;
using platform::MicrophoneUse;

// The microphone's users as the platform gives them, set whole by the test; each set tells of a
// change.
class ListedMicrophoneUsers : public platform::MicrophoneUsers {
 public:
  std::vector<MicrophoneUse> microphone_users() override {
    std::lock_guard guard(lock_);
    return uses_;
  }
  bool notify_changes(std::function<void()> changed) override {
    std::lock_guard guard(lock_);
    changed_ = std::move(changed);
    return true;
  }
  void set(std::vector<MicrophoneUse> uses) {
    std::function<void()> changed;
    {
      std::lock_guard guard(lock_);
      uses_ = std::move(uses);
      changed = changed_;
    }
    if (changed) changed();
  }

 private:
  std::mutex lock_;
  std::vector<MicrophoneUse> uses_;
  std::function<void()> changed_;
};

// An application that uses the microphone now, and one that has stopped.
MicrophoneUse using_now(std::string executable) {
  return {std::move(executable), platform::UseTime(std::chrono::seconds(100)), std::nullopt};
}
MicrophoneUse stopped(std::string executable) {
  return {std::move(executable), platform::UseTime(std::chrono::seconds(100)),
          platform::UseTime(std::chrono::seconds(140))};
}

TEST(CallDetection, ApplicationsUsingTheMicrophone) {
  ListedMicrophoneUsers users;
  users.set({using_now("MicrosoftTeams_8wekyb3d8bbwe"), stopped("Stopped.App"), using_now("/usr/lib/chromium/chromium"),
             stopped("/opt/zoom/zoom"), using_now("Later.App")});
  EXPECT_EQ(mic_apps_in_use(users), (Names{"MicrosoftTeams_8wekyb3d8bbwe", "/usr/lib/chromium/chromium", "Later.App"}));
  users.set({});
  EXPECT_TRUE(mic_apps_in_use(users).empty());
}

TEST(CallDetection, DisplayNames) {
  // The virtual desktop reports the executables as the other system's consent store names them:
  // packaged applications by name, the others by their paths with "#" (or "\") between segments.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"MicrosoftTeams_8wekyb3d8bbwe", "Teams"},
      {"C:#Program Files#Google#Chrome#Application#chrome.exe", "Chrome"},
      {"C:#Apps#Zoom#bin#Zoom.exe", "Zoom"},
      {"C:#Tools#zoom#launcher.exe", std::nullopt},
      {"C:#Program Files#Microsoft#MicrosoftTeams#current#Update.exe", "Teams"},
      {"C:\\Users\\a\\AppData\\Local\\Discord\\app\\Discord.exe", "Discord"},
      {"C:#x#ms-teams.exe", "Teams"},
      {"5319275A.WhatsAppDesktop_cv1g1gvanyjgm", "WhatsApp"},
      {"C:#x#msedge.exe", "Edge"},
      {"C:#x#msedgewebview2.exe", std::nullopt},
      {"C:#x#FIREFOX.EXE", "Firefox"},
      {"C:#x#", std::nullopt},
      {"Notepad", std::nullopt},
      // The Linux desktop reports executables' paths with "/"; browsers count by their whole file name.
      {"/opt/zoom/zoom", "Zoom"},
      {"/opt/teams-for-linux/teams-for-linux", "Teams"},
      {"/usr/share/skypeforlinux/skypeforlinux", "Skype"},
      {"/usr/lib/chromium/chromium", "Chromium"},
      {"/opt/google/chrome/chrome", "Chrome"},
      {"/usr/lib/firefox-esr/firefox-esr", "Firefox"},
      {"firefox", "Firefox"},
      {"/opt/microsoft/msedge/msedge", "Edge"},
      {"/opt/vivaldi/vivaldi-bin", "Vivaldi"},
      {"/usr/bin/chromedriver", std::nullopt},
      {"/opt/zoom/bin/launcher", std::nullopt},
  };
  for (const auto& [name, display] : cases) EXPECT_EQ(call_app_display_name(name), display) << name;
  EXPECT_TRUE(is_own_entry("C:#Program Files#QuinTava#zoom.exe"));
  EXPECT_FALSE(is_own_entry("C:#x#zoom.exe"));
}

TEST(CallDetection, OfferOncePerCall) {
  const Names teams{"MicrosoftTeams_8wekyb3d8bbwe"}, zoom{"C:#z#Zoom.exe"}, both{"C:#z#Zoom.exe", "MicrosoftTeams_x"};
  const Names own{"C:#Quintava#zoom.exe"};
  using A = CallOffer::Action;
  struct Pass {
    bool setting;
    bool recording;
    Names apps;
    A action;
    std::string name;
  };
  const std::vector<Pass> passes{
      {true, false, {}, A::none, ""},
      {true, false, own, A::none, ""},           // the program's own entry never counts
      {true, false, both, A::offer, "Zoom"},     // the first in the list
      {true, false, both, A::none, ""},
      {true, false, teams, A::none, ""},         // another call while one is offered: nothing
      {true, false, {}, A::hide, ""},
      {true, false, {}, A::none, ""},
      {true, false, teams, A::offer, "Teams"},
      {false, false, teams, A::none, ""},        // the setting off forgets the offer, hides nothing
      {true, false, teams, A::offer, "Teams"},   // and on again: offered again
      {true, true, teams, A::none, ""},          // a meeting records: forgotten
      {true, false, teams, A::offer, "Teams"},
  };
  CallOffer offer;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const auto& p = passes[i];
    const auto step = offer.pass(p.setting, p.recording, p.apps);
    EXPECT_EQ(step.action, p.action) << "pass " << i;
    EXPECT_EQ(step.name, p.name) << "pass " << i;
  }
}

TEST(CallDetection, OfferWindowPlacement) {
  EXPECT_EQ(offer_position({2560, 1440, 1.5}), std::pair(1990, 36));
  EXPECT_EQ(offer_position({1920, 1080, 1.0}), std::pair(1540, 24));
  EXPECT_EQ(offer_position({1366, 768, 1.25}), std::pair(891, 30));
  EXPECT_EQ(offer_position({1920, 1080, std::nan("")}), std::pair(0, 0));
  EXPECT_EQ(offer_position({1920, 1080, 1e300}), std::pair(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

using CallDetectionPass = meeting_test::MeetingHost;

TEST_F(CallDetectionPass, OffersPlacesAndHidesTheOfferWindow) {
  auto users = std::make_shared<ListedMicrophoneUsers>();
  auto saved = platform::current().microphone_users;
  platform::current().microphone_users = users;
  Guarded<Settings> settings{Settings{}};
  CallOffer offer;
  users->set({using_now("MicrosoftTeams_8wekyb3d8bbwe")});

  call_detection_pass(app_, settings, offer);
  ASSERT_EQ(events_->named("offer").size(), 1u);
  EXPECT_EQ(events_->named("offer")[0].payload, "Teams");
  auto window = app_->window("offer");
  const auto monitor = app_->primary_monitor();
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->focused);
  EXPECT_EQ(std::pair(window->x, window->y), offer_position(monitor));

  call_detection_pass(app_, settings, offer);
  EXPECT_EQ(events_->named("offer").size(), 1u);  // offered once per call
  users->set({stopped("MicrosoftTeams_8wekyb3d8bbwe")});
  call_detection_pass(app_, settings, offer);
  EXPECT_FALSE(app_->window("offer")->visible);

  // While a meeting records nothing is offered.
  users->set({using_now("MicrosoftTeams_8wekyb3d8bbwe")});
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  call_detection_pass(app_, settings, offer);
  EXPECT_EQ(events_->named("offer").size(), 1u);
  platform::current().microphone_users = saved;
}

// A clock whose pauses are counted and last a millisecond.
class CountingClock : public platform::Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration) override {
    ++pauses;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<int> pauses{0};
};

// The thread looks once at its start, then only after a change of the microphone's users, except
// while a call application uses it: then it looks every pause, so the setting and the meeting are
// followed as before.
TEST_F(CallDetectionPass, TheThreadLooksAfterChangesAndWhileACallGoesOn) {
  auto users = std::make_shared<ListedMicrophoneUsers>();
  auto clock = std::make_shared<CountingClock>();
  auto saved = platform::current();
  platform::current().microphone_users = users;
  platform::current().clock = clock;
  // A handle of the test's own, so the thread's application ends before the fixture's.
  std::shared_ptr<platform::PageHost> handle(app_.get(), [keep = app_](platform::PageHost*) {});
  auto settings = make_shared_guarded(Settings{});
  std::thread thread([app = std::weak_ptr(handle), settings] { call_detection_thread(app, settings); });
  const auto stays = [&](int pauses) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return clock->pauses.load() == pauses;
  };

  ASSERT_TRUE(testing::wait_until([&] { return clock->pauses.load() == 1; }));
  EXPECT_TRUE(stays(1)) << "nothing uses the microphone: the thread waits for a change";
  users->set({using_now("Recorder.App")});
  ASSERT_TRUE(testing::wait_until([&] { return clock->pauses.load() == 2; }));
  EXPECT_TRUE(stays(2)) << "no call application: it waits again";

  users->set({using_now("C:#z#Zoom.exe")});
  ASSERT_TRUE(testing::wait_until([&] { return events_->named("offer").size() == 1; }));
  const int during_call = clock->pauses.load();
  EXPECT_TRUE(testing::wait_until([&] { return clock->pauses.load() >= during_call + 3; }));
  users->set({});
  ASSERT_TRUE(testing::wait_until([&] { return !app_->window("offer")->visible; }));
  // (The change came during a look, so the thread may look once more.)
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int after_call = clock->pauses.load();
  EXPECT_TRUE(stays(after_call)) << "the call ended and its offer is hidden: it waits again";
  EXPECT_EQ(events_->named("offer").size(), 1u);

  handle.reset();
  users->set({});  // the change wakes the thread, which finds its application gone
  thread.join();
  platform::current() = saved;
}

}  // namespace
}  // namespace quintava
