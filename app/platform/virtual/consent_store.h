#pragma once
// The microphone consent store of the virtual desktop: a tree of entries that tests and the control
// surface set whole. An entry has a name (or an unreadable one), may refuse to open, and holds
// values (64-bit integers or values of another type) and subkeys.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/consent_store.h"

namespace quintava::platform {

struct ConsentEntry {
  std::optional<std::string> name;  // nothing: the name cannot be read
  bool openable = true;
  std::map<std::string, std::variant<std::uint64_t, std::string>> values;  // a text is a value of another type
  std::vector<ConsentEntry> subkeys;
};

// An application key with the two times: in use when the stop is 0 and the start is not.
ConsentEntry consent_app(std::string name, std::uint64_t start, std::uint64_t stop);

class VirtualConsentStore : public ConsentStore {
 public:
  std::unique_ptr<ConsentKey> open_microphone() override;

  // Replaces the whole tree; nothing: the store's key is missing.
  void set(std::optional<ConsentEntry> microphone);

 private:
  std::mutex lock_;
  std::optional<ConsentEntry> microphone_;
};

// The tree from its JSON form: {"name": text|null, "openable"?: bool, "values"?: {name: number|text},
// "subkeys"?: [entries]}; null: no key. Throws nlohmann's exceptions for a malformed body, also
// for one nested more than 8 entries deep.
std::optional<ConsentEntry> consent_from_json(const nlohmann::json& value);

}  // namespace quintava::platform
