/*
 * Builds a tree of keys from JSON and walks such a tree into a list of microphone uses. The store
 * keeps the tree itself and walks it afresh on each query. One mutex guards both the tree and the
 * single change callback, which is called whenever a new tree is set.
 */
#include "platform/virtual/consent_store.h"

#include <nlohmann/json.hpp>

namespace quintava::platform {

namespace {

// The store is three keys deep (the microphone's key, "NonPackaged", an application's key); a
// deeper tree is refused rather than read (and later copied) by recursion that a body of many
// nested entries would take past the end of the stack.
constexpr int kDeepestEntry = 8;

ConsentEntry entry_from_json(const nlohmann::json& value, int depth) {
  // The root counts as depth 1, so an eighth level is read and a ninth throws before any of its
  // members are touched.
  if (depth > kDeepestEntry)
    throw nlohmann::json::other_error::create(501, "the consent tree is nested too deeply", nullptr);
  ConsentEntry entry;
  if (!value.at("name").is_null()) entry.name = value.at("name").get<std::string>();
  entry.openable = value.value("openable", true);
  if (value.contains("values"))
    for (const auto& [key, v] : value.at("values").items()) {
      // Everything but a non-negative integer is kept as its JSON text, so qword later finds no
      // number in -5, 1.5 or a quoted "5".
      if (v.is_number_unsigned())
        entry.values[key] = v.get<std::uint64_t>();
      else
        entry.values[key] = v.dump();
    }
  if (value.contains("subkeys"))
    for (const auto& sub : value.at("subkeys")) entry.subkeys.push_back(entry_from_json(sub, depth + 1));
  return entry;
}

std::optional<std::uint64_t> qword(const ConsentEntry& entry, const std::string& value) {
  auto found = entry.values.find(value);
  if (found == entry.values.end()) return std::nullopt;
  if (auto* number = std::get_if<std::uint64_t>(&found->second)) return *number;
  return std::nullopt;
}

// A time of the store: 100-nanosecond ticks since 1 January 1601, UTC.
UseTime store_time(std::uint64_t ticks) {
  constexpr std::int64_t ticks_before_1970 = 116444736000000000;
  // Dividing before the cast brings every unsigned 64-bit value into signed range. For example,
  // 116444736000000010 ticks become 11644473600000001 microseconds, and subtracting
  // 11644473600000000 leaves 1 microsecond after 1970.
  return UseTime(std::chrono::microseconds((static_cast<std::int64_t>(ticks / 10) - ticks_before_1970 / 10)));
}

void add_if_application(std::vector<MicrophoneUse>& uses, const ConsentEntry& key) {
  if (!key.name || !key.openable) return;
  const auto stop = qword(key, "LastUsedTimeStop");
  const auto start = qword(key, "LastUsedTimeStart");
  if (!stop || !start || *start == 0) return;
  MicrophoneUse use{*key.name, store_time(*start), std::nullopt};
  // A stop of 0 leaves last_stop empty, which marks a use still going on.
  if (*stop != 0) use.last_stop = store_time(*stop);
  uses.push_back(std::move(use));
}

}  // namespace

ConsentEntry consent_app(std::string name, std::uint64_t start, std::uint64_t stop) {
  ConsentEntry entry;
  entry.name = std::move(name);
  entry.values["LastUsedTimeStart"] = start;
  entry.values["LastUsedTimeStop"] = stop;
  return entry;
}

std::vector<MicrophoneUse> consent_users(const ConsentEntry& microphone) {
  std::vector<MicrophoneUse> uses;
  if (!microphone.openable) return uses;
  for (const auto& key : microphone.subkeys) {
    // An unreadable name compares unequal here and goes to the other branch, where
    // add_if_application drops it.
    if (key.name == "NonPackaged") {
      if (key.openable)
        for (const auto& application : key.subkeys) add_if_application(uses, application);
    } else {
      add_if_application(uses, key);
    }
  }
  return uses;
}

std::vector<MicrophoneUse> VirtualConsentStore::microphone_users() {
  std::lock_guard guard(lock_);
  if (!microphone_) return {};
  return consent_users(*microphone_);
}

bool VirtualConsentStore::notify_changes(std::function<void()> changed) {
  std::lock_guard guard(lock_);
  changed_ = std::move(changed);
  return true;
}

void VirtualConsentStore::set(std::optional<ConsentEntry> microphone) {
  std::function<void()> changed;
  {
    std::lock_guard guard(lock_);
    microphone_ = std::move(microphone);
    // The callback is copied under the lock but called after it is released: a callback that reads
    // microphone_users would otherwise block on the mutex this thread holds.
    changed = changed_;
  }
  if (changed) changed();
}

std::optional<ConsentEntry> consent_from_json(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return entry_from_json(value, 1);
}

}  // namespace quintava::platform
