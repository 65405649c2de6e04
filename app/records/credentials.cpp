/*
 * Checks that a store and a usable entry name exist, runs the store call on the keyring lane, and
 * turns the outcome into an error text or a lookup result. The API key functions derive an entry
 * name from the provider and go through the general ones. The plain getters drop the trouble that
 * the lookups report.
 */
#include "records/credentials.h"

#include "base/unicode.h"
#include "platform/credentials.h"
#include "platform/platform.h"
#include "records/keyring_lane.h"

namespace quintava {

namespace {

// An entry name travels to the store as a text attribute: it must be UTF-8 without NUL, which
// would otherwise cut it short and name another entry.
bool can_make_entry(std::string_view entry) {
  return entry.find('\0') == std::string_view::npos && is_valid_utf8(entry);
}

constexpr std::string_view kNotAnswering = "the keyring is not answering";

}  // namespace

std::optional<std::string> credential_set(std::string_view entry, std::string_view value) {
  auto store = platform::current().credentials;
  if (!store) return "no credential store";
  if (!can_make_entry(entry)) return "not a valid entry name";
  auto done = on_keyring_lane([&] {
    return value.empty() ? store->remove(kCredentialService, entry) : store->store(kCredentialService, entry, value);
  });
  // Two levels of optional: the outer is empty when the lane gave no answer, the inner holds the
  // store's own error, or nothing on success.
  if (!done) return std::string(kNotAnswering);
  return *done;
}

CredentialLookup credential_lookup(std::string_view entry) {
  auto store = platform::current().credentials;
  if (!store) return {{}, CredentialTrouble::unreachable};
  // credential_set refuses such a name too, so it reads as absent, without trouble.
  if (!can_make_entry(entry)) return {};
  auto answered = on_keyring_lane([&] { return store->read(kCredentialService, entry); });
  if (!answered) return {{}, CredentialTrouble::unreachable};
  const platform::CredentialRead& read = *answered;
  // Tested before the error text, so a locked store that also gives an error is still reported as
  // locked.
  if (read.locked) return {{}, CredentialTrouble::locked};
  if (!read.error.empty()) return {{}, CredentialTrouble::unreachable};
  return {read.secret.value_or(std::string()), CredentialTrouble::none};
}

std::string credential_get(std::string_view entry) { return credential_lookup(entry).value; }

std::optional<std::string> api_key_entry(std::string_view provider) {
  // An empty provider gives "api-key-", which passes the check.
  std::string entry = "api-key-" + std::string(provider);
  if (!can_make_entry(entry)) return std::nullopt;
  return entry;
}

std::optional<std::string> store_api_key(std::string_view provider, std::string_view key) {
  auto entry = api_key_entry(provider);
  if (!entry) return "not a valid provider name";
  return credential_set(*entry, trim(key));
}

std::string get_api_key(std::string_view provider) { return lookup_api_key(provider).value; }

CredentialLookup lookup_api_key(std::string_view provider) {
  auto entry = api_key_entry(provider);
  if (!entry) return {};
  return credential_lookup(*entry);
}

}  // namespace quintava
