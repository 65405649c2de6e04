#include "meetings/call_detection.h"

#include <gmock/gmock.h>
#include <httplib.h>
#include <gtest/gtest.h>

#include "meeting_host_fixture.h"
#include "platform/virtual/consent_store.h"
#include "platform/virtual/web_host.h"
#include "testing/wait.h"

namespace quintava {
namespace {

using platform::consent_app;
using platform::ConsentEntry;
using Names = std::vector<std::string>;

ConsentEntry key(std::optional<std::string> name, std::vector<ConsentEntry> subkeys = {}) {
  ConsentEntry entry;
  entry.name = std::move(name);
  entry.subkeys = std::move(subkeys);
  return entry;
}

TEST(CallDetection, ApplicationsUsingTheMicrophone) {
  ConsentEntry unopenable = consent_app("Locked.App", 5, 0);
  unopenable.openable = false;
  ConsentEntry text_stop = consent_app("TextStop.App", 5, 0);
  text_stop.values["LastUsedTimeStop"] = std::string("0");
  ConsentEntry no_stop = consent_app("NoStop.App", 5, 0);
  no_stop.values.erase("LastUsedTimeStop");
  platform::VirtualConsentStore store;
  store.set(key("microphone",
                {consent_app("MicrosoftTeams_8wekyb3d8bbwe", 133, 0), consent_app("Stopped.App", 133, 140),
                 consent_app("NeverStarted.App", 0, 0), unopenable, text_stop, no_stop, key(std::nullopt),
                 key("NonPackaged", {consent_app("C:#Program Files#Google#Chrome#Application#chrome.exe", 9, 0),
                                     consent_app("C:#Apps#old.exe", 9, 10)}),
                 consent_app("Later.App", 7, 0)}));
  EXPECT_EQ(mic_apps_in_use(store), (Names{"MicrosoftTeams_8wekyb3d8bbwe",
                                           "C:#Program Files#Google#Chrome#Application#chrome.exe", "Later.App"}));
  ConsentEntry nonpackaged_lower = key("microphone", {key("nonpackaged", {consent_app("inner.exe", 1, 0)})});
  store.set(nonpackaged_lower);
  EXPECT_TRUE(mic_apps_in_use(store).empty());  // only "NonPackaged" has subkeys of applications
  store.set(std::nullopt);
  EXPECT_TRUE(mic_apps_in_use(store).empty());
}

TEST(CallDetection, DisplayNames) {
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
      // Linux executables: paths with "/", browsers by their whole file name.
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
  auto store = std::make_shared<platform::VirtualConsentStore>();
  auto saved = platform::current().microphone_users;
  platform::current().microphone_users = store;
  Guarded<Settings> settings{Settings{}};
  CallOffer offer;
  store->set(key("microphone", {consent_app("MicrosoftTeams_8wekyb3d8bbwe", 1, 0)}));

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
  store->set(key("microphone"));
  call_detection_pass(app_, settings, offer);
  EXPECT_FALSE(app_->window("offer")->visible);

  // While a meeting records nothing is offered.
  store->set(key("microphone", {consent_app("MicrosoftTeams_8wekyb3d8bbwe", 1, 0)}));
  ASSERT_TRUE(start_meeting_notes(app_, settings_).ok());
  call_detection_pass(app_, settings, offer);
  EXPECT_EQ(events_->named("offer").size(), 1u);
  platform::current().microphone_users = saved;
}

TEST_F(CallDetectionPass, TheControlSurfaceSetsTheConsentStore) {
  auto* host = dynamic_cast<platform::WebHost*>(app_.get());
  ASSERT_NE(host, nullptr);
  httplib::Client client("127.0.0.1", host->port());
  const httplib::Headers headers{{"Authorization", "Bearer " + host->control_token()}};
  const auto tree = R"({"name": "microphone", "subkeys": [
      {"name": "NonPackaged", "subkeys": [{"name": "C:#z#Zoom.exe",
                                           "values": {"LastUsedTimeStart": 7, "LastUsedTimeStop": 0}}]},
      {"name": "Slack", "openable": false, "values": {"LastUsedTimeStart": 7, "LastUsedTimeStop": 0}}]})";
  auto set = client.Post("/__control/consent", headers, tree, "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(mic_apps_in_use(*platform::current().microphone_users), Names{"C:#z#Zoom.exe"});
  client.Post("/__control/consent", headers, "null", "application/json");
  EXPECT_TRUE(mic_apps_in_use(*platform::current().microphone_users).empty());
  EXPECT_EQ(client.Post("/__control/consent", tree, "application/json")->status, 403);

  // A tree nested far deeper than the store's three levels is refused, and the store kept.
  client.Post("/__control/consent", headers, tree, "application/json");
  std::string deep;
  for (int i = 0; i < 60000; ++i) deep += R"({"name": "k", "subkeys": [)";
  deep += R"({"name": "k"})";
  for (int i = 0; i < 60000; ++i) deep += "]}";
  auto refused = client.Post("/__control/consent", headers, deep, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(mic_apps_in_use(*platform::current().microphone_users), Names{"C:#z#Zoom.exe"});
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
  auto store = std::make_shared<platform::VirtualConsentStore>();
  auto clock = std::make_shared<CountingClock>();
  auto saved = platform::current();
  platform::current().microphone_users = store;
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
  store->set(key("microphone", {consent_app("Recorder.App", 1, 0)}));
  ASSERT_TRUE(testing::wait_until([&] { return clock->pauses.load() == 2; }));
  EXPECT_TRUE(stays(2)) << "no call application: it waits again";

  store->set(key("microphone", {consent_app("C:#z#Zoom.exe", 1, 0)}));
  ASSERT_TRUE(testing::wait_until([&] { return events_->named("offer").size() == 1; }));
  const int during_call = clock->pauses.load();
  EXPECT_TRUE(testing::wait_until([&] { return clock->pauses.load() >= during_call + 3; }));
  store->set(key("microphone"));
  ASSERT_TRUE(testing::wait_until([&] { return !app_->window("offer")->visible; }));
  // (The change came during a look, so the thread may look once more.)
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int after_call = clock->pauses.load();
  EXPECT_TRUE(stays(after_call)) << "the call ended and its offer is hidden: it waits again";
  EXPECT_EQ(events_->named("offer").size(), 1u);

  handle.reset();
  store->set(std::nullopt);  // the change wakes the thread, which finds its application gone
  thread.join();
  platform::current() = saved;
}

}  // namespace
}  // namespace quintava
