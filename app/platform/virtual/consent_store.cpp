#include "platform/virtual/consent_store.h"

#include <nlohmann/json.hpp>

namespace quintava::platform {

namespace {

// Reads a snapshot of one entry.
class SnapshotKey : public ConsentKey {
 public:
  explicit SnapshotKey(ConsentEntry entry) : entry_(std::move(entry)) {}

  std::vector<std::optional<std::string>> subkey_names() const override {
    std::vector<std::optional<std::string>> names;
    for (const auto& sub : entry_.subkeys) names.push_back(sub.name);
    return names;
  }
  std::unique_ptr<ConsentKey> open(std::string_view name) const override {
    for (const auto& sub : entry_.subkeys)
      if (sub.name && *sub.name == name) return sub.openable ? std::make_unique<SnapshotKey>(sub) : nullptr;
    return nullptr;
  }
  std::optional<std::uint64_t> read_qword(std::string_view value) const override {
    auto found = entry_.values.find(std::string(value));
    if (found == entry_.values.end()) return std::nullopt;
    if (auto* number = std::get_if<std::uint64_t>(&found->second)) return *number;
    return std::nullopt;
  }

 private:
  ConsentEntry entry_;
};

// The store is three keys deep (the microphone's key, "NonPackaged", an application's key); a
// deeper tree is refused rather than read (and later copied) by recursion that a body of many
// nested entries would take past the end of the stack.
constexpr int kDeepestEntry = 8;

ConsentEntry entry_from_json(const nlohmann::json& value, int depth) {
  if (depth > kDeepestEntry)
    throw nlohmann::json::other_error::create(501, "the consent tree is nested too deeply", nullptr);
  ConsentEntry entry;
  if (!value.at("name").is_null()) entry.name = value.at("name").get<std::string>();
  entry.openable = value.value("openable", true);
  if (value.contains("values"))
    for (const auto& [key, v] : value.at("values").items()) {
      if (v.is_number_unsigned())
        entry.values[key] = v.get<std::uint64_t>();
      else
        entry.values[key] = v.dump();
    }
  if (value.contains("subkeys"))
    for (const auto& sub : value.at("subkeys")) entry.subkeys.push_back(entry_from_json(sub, depth + 1));
  return entry;
}

}  // namespace

ConsentEntry consent_app(std::string name, std::uint64_t start, std::uint64_t stop) {
  ConsentEntry entry;
  entry.name = std::move(name);
  entry.values["LastUsedTimeStart"] = start;
  entry.values["LastUsedTimeStop"] = stop;
  return entry;
}

std::unique_ptr<ConsentKey> VirtualConsentStore::open_microphone() {
  std::lock_guard guard(lock_);
  if (!microphone_ || !microphone_->openable) return nullptr;
  return std::make_unique<SnapshotKey>(*microphone_);
}

void VirtualConsentStore::set(std::optional<ConsentEntry> microphone) {
  std::lock_guard guard(lock_);
  microphone_ = std::move(microphone);
}

std::optional<ConsentEntry> consent_from_json(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return entry_from_json(value, 1);
}

}  // namespace quintava::platform
