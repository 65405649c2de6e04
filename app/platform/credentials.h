#pragma once
// The operating system's credential store: one secret text per entry (service name, entry name).
#include <optional>
#include <string>
#include <string_view>

namespace quintava::platform {

struct CredentialRead {
  std::optional<std::string> secret;  // nothing when the entry does not exist or on error
  std::string error;                  // why the read failed; empty when it worked
  bool locked = false;  // the entry is there but the store is locked: readable once the user unlocks it
};

class Credentials {
 public:
  virtual ~Credentials() = default;
  // Reads the secret of the entry (service, name).
  virtual CredentialRead read(std::string_view service, std::string_view name) = 0;
  // Stores `secret` as the entry's secret, replacing an earlier one; the error, or nothing when done.
  virtual std::optional<std::string> store(std::string_view service, std::string_view name,
                                           std::string_view secret) = 0;
  // Deletes the entry (an absent entry is no error); the error, or nothing when done.
  virtual std::optional<std::string> remove(std::string_view service, std::string_view name) = 0;
};

}  // namespace quintava::platform
