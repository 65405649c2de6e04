// The virtual desktop's microphone consent store: the other system's store as a tree of keys, walked
// with that store's rules into the platform's microphone users (executable, last start and stop).
#include "platform/virtual/consent_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quintava::platform {
namespace {

ConsentEntry consent_key(std::optional<std::string> name, std::vector<ConsentEntry> subkeys = {}) {
  ConsentEntry entry;
  entry.name = std::move(name);
  entry.subkeys = std::move(subkeys);
  return entry;
}

// Each user's executable, and whether it still uses the microphone (no stop).
std::vector<std::pair<std::string, bool>> users_of(VirtualConsentStore& store) {
  std::vector<std::pair<std::string, bool>> users;
  for (const auto& use : store.microphone_users()) users.emplace_back(use.executable, !use.last_stop);
  return users;
}

// The applications' keys in the store's order, the packaged ones by name and the others inside
// "NonPackaged"; a key that cannot be read as an application's is left out.
TEST(ConsentStore, TheWalkFindsTheApplicationsInTheStoresOrder) {
  ConsentEntry unopenable = consent_app("Locked.App", 5, 0);
  unopenable.openable = false;
  ConsentEntry text_stop = consent_app("TextStop.App", 5, 0);
  text_stop.values["LastUsedTimeStop"] = std::string("0");
  ConsentEntry text_start = consent_app("TextStart.App", 5, 0);
  text_start.values["LastUsedTimeStart"] = std::string("5");
  ConsentEntry no_stop = consent_app("NoStop.App", 5, 0);
  no_stop.values.erase("LastUsedTimeStop");
  ConsentEntry unreadable_name = consent_app("", 5, 0);
  unreadable_name.name.reset();
  VirtualConsentStore store;
  store.set(consent_key("microphone",
                        {consent_app("MicrosoftTeams_8wekyb3d8bbwe", 133, 0), consent_app("Stopped.App", 133, 140),
                         consent_app("NeverStarted.App", 0, 0), unopenable, text_stop, text_start, no_stop,
                         unreadable_name,
                         consent_key("NonPackaged", {consent_app("C:#Program Files#Google#Chrome#Application#chrome.exe", 9, 0),
                                                     consent_app("C:#Apps#old.exe", 9, 10), unopenable}),
                         consent_app("Later.App", 7, 0)}));
  using Users = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(users_of(store), (Users{{"MicrosoftTeams_8wekyb3d8bbwe", true},
                                    {"Stopped.App", false},
                                    {"C:#Program Files#Google#Chrome#Application#chrome.exe", true},
                                    {"C:#Apps#old.exe", false},
                                    {"Later.App", true}}));

  const struct {
    const char* what;
    std::optional<ConsentEntry> microphone;
  } empty_cases[] = {
      {"only \"NonPackaged\" holds other applications' keys",
       consent_key("microphone", {consent_key("nonpackaged", {consent_app("inner.exe", 1, 0)})})},
      {"a \"NonPackaged\" that cannot be opened",
       [] {
         ConsentEntry packaged = consent_key("NonPackaged", {consent_app("inner.exe", 1, 0)});
         packaged.openable = false;
         return consent_key("microphone", {packaged});
       }()},
      {"a microphone key that cannot be opened",
       [] {
         ConsentEntry microphone = consent_key("microphone", {consent_app("Any.App", 1, 0)});
         microphone.openable = false;
         return microphone;
       }()},
      {"no microphone key", std::nullopt},
  };
  for (const auto& c : empty_cases) {
    store.set(c.microphone);
    EXPECT_TRUE(store.microphone_users().empty()) << c.what;
  }
}

// The store's times are 100-nanosecond ticks since 1 January 1601 (UTC); the platform's are
// microseconds of the system clock.
TEST(ConsentStore, TicksSince1601BecomeTheSystemClocksTime) {
  using std::chrono::microseconds;
  const auto since_1970 = [](std::int64_t us) { return UseTime(microseconds(us)); };
  const struct {
    std::uint64_t ticks;
    UseTime time;
  } cases[] = {
      {116444736000000000, since_1970(0)},                          // 1970-01-01
      {133485408000000000, since_1970(1704067200000000)},           // 2024-01-01
      {133485408000000019, since_1970(1704067200000001)},           // parts of a microsecond dropped
      {10, since_1970(-11644473599999999)},                         // a microsecond after 1601 began
  };
  VirtualConsentStore store;
  for (const auto& c : cases) {
    store.set(consent_key("microphone", {consent_app("A.App", c.ticks, c.ticks)}));
    const auto users = store.microphone_users();
    ASSERT_EQ(users.size(), 1u) << c.ticks;
    EXPECT_EQ(users[0].last_start, c.time) << c.ticks;
    EXPECT_EQ(users[0].last_stop, c.time) << c.ticks;
  }
}

// Each set tells of a change, with the store's lock released (the listener reads the store again);
// null stops the calls.
TEST(ConsentStore, EachSetTellsOfAChange) {
  VirtualConsentStore store;
  std::vector<std::size_t> seen;
  ASSERT_TRUE(store.notify_changes([&] { seen.push_back(store.microphone_users().size()); }));
  store.set(consent_key("microphone", {consent_app("A.App", 1, 0)}));
  store.set(std::nullopt);
  ASSERT_TRUE(store.notify_changes(nullptr));
  store.set(consent_key("microphone", {consent_app("A.App", 1, 0)}));
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 0}));
}

}  // namespace
}  // namespace quintava::platform
