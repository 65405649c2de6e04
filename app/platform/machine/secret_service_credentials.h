#pragma once
// Credentials in the Secret Service (libsecret): one item per entry in the default collection,
// found by its attributes "service" and "entry". Entry names are attribute values only, never
// paths. Each call is one independent request; nothing is cached. A keyring daemon that restarts
// is followed (each call goes to the service's owner of the moment), and an entry that a locked
// keyring holds is read as locked, not as absent.
#include "platform/credentials.h"

namespace quintava::platform {

class SecretServiceCredentials final : public Credentials {
 public:
  CredentialRead read(std::string_view service, std::string_view name) override;
  std::optional<std::string> store(std::string_view service, std::string_view name, std::string_view secret) override;
  std::optional<std::string> remove(std::string_view service, std::string_view name) override;
};

}  // namespace quintava::platform
