#pragma once
// A credential store for tests: the real one under entry names of the test's own.
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials.h"
#include "platform/machine/secret_service_credentials.h"

namespace quintava::testing {

// The real Secret Service with every entry name prefixed, so tests that run at once never share an
// entry ("sync-code", "referral-code").
class PrefixedCredentials : public platform::Credentials {
 public:
  explicit PrefixedCredentials(std::string prefix) : prefix_(std::move(prefix)) {}
  platform::CredentialRead read(std::string_view service, std::string_view name) override {
    return store_.read(service, prefix_ + std::string(name));
  }
  std::optional<std::string> store(std::string_view service, std::string_view name, std::string_view secret) override {
    return store_.store(service, prefix_ + std::string(name), secret);
  }
  std::optional<std::string> remove(std::string_view service, std::string_view name) override {
    return store_.remove(service, prefix_ + std::string(name));
  }

 private:
  std::string prefix_;
  platform::SecretServiceCredentials store_;
};

}  // namespace quintava::testing
