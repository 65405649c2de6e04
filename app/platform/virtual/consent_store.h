#pragma once
// The microphone's users on the virtual desktop, kept on purpose as the other system's consent store
// keeps them, so that reading that store is built and tested here: a tree of keys that tests and the
// control surface set whole, walked into the platform's users (executable, last start and stop).
// The microphone's key lists packaged applications by name and holds "NonPackaged", whose keys are
// named after other applications' executable paths (separators written "#"); an application's key
// holds "LastUsedTimeStart" and "LastUsedTimeStop" (100-nanosecond ticks since 1601; a stop of 0
// while it records). An entry has a name (or an unreadable one), may refuse to open, and holds
// values (64-bit integers or values of another type) and subkeys.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/microphone_users.h"

namespace quintava::platform {

struct ConsentEntry {
  std::optional<std::string> name;  // nothing: the name cannot be read
  bool openable = true;
  std::map<std::string, std::variant<std::uint64_t, std::string>> values;  // a text is a value of another type
  std::vector<ConsentEntry> subkeys;
};

// An application key with the two times: in use when the stop is 0 and the start is not.
ConsentEntry consent_app(std::string name, std::uint64_t start, std::uint64_t stop);

// The applications of a microphone key: its subkeys in order and, in the place of "NonPackaged"
// (that name exactly), that key's subkeys. An entry whose name cannot be read, that cannot be opened,
// whose two times are not both 64-bit integers, or whose start is 0 (never used) is not one.
std::vector<MicrophoneUse> consent_users(const ConsentEntry& microphone);

class VirtualConsentStore : public MicrophoneUsers {
 public:
  std::vector<MicrophoneUse> microphone_users() override;
  bool notify_changes(std::function<void()> changed) override;

  // Replaces the whole tree; nothing: the store's key is missing.
  void set(std::optional<ConsentEntry> microphone);

 private:
  std::mutex lock_;
  std::optional<ConsentEntry> microphone_;
  std::function<void()> changed_;
};

// The tree from its JSON form: {"name": text|null, "openable"?: bool, "values"?: {name: number|text},
// "subkeys"?: [entries]}; null: no key. Throws nlohmann's exceptions for a malformed body, also
// for one nested more than 8 entries deep.
std::optional<ConsentEntry> consent_from_json(const nlohmann::json& value);

}  // namespace quintava::platform
