#pragma once
// The program's secrets in the credential store: one entry per credential under the service
// "Quintava". Reading gives the empty text on any error of the store; setting answers the error for
// the callers that report it (most ignore it). Nothing is cached, so every call sees the latest change.
#include <optional>
#include <string>
#include <string_view>

namespace quintava {

inline constexpr std::string_view kCredentialService = "Quintava";

// Stores a non-empty value in the entry; an empty value deletes the entry. The store's error, or
// nothing when done.
std::optional<std::string> credential_set(std::string_view entry, std::string_view value);

// Why the credential store could not give an entry.
enum class CredentialTrouble {
  none,         // read: the entry's text, or absent
  locked,       // the store holds the entry but is locked until the user unlocks it
  unreachable,  // the store does not answer (its service is not running, or failed)
};

struct CredentialLookup {
  std::string value;  // empty when absent or not readable
  CredentialTrouble trouble = CredentialTrouble::none;
};

// The entry's stored text, and why it could not be read when it could not.
CredentialLookup credential_lookup(std::string_view entry);

// The entry's stored text; empty when it is absent, cannot be read or cannot be made.
std::string credential_get(std::string_view entry);

// "api-key-" + provider, or nothing when no entry can be made of that name.
std::optional<std::string> api_key_entry(std::string_view provider);

// Trims Unicode white space from both ends of the key; stores what is left, or deletes the
// provider's entry when nothing is left. The store's error, or nothing when done.
std::optional<std::string> store_api_key(std::string_view provider, std::string_view key);

// The provider's key exactly as stored; empty when there is none.
std::string get_api_key(std::string_view provider);

// The same, with why the store could not give it.
CredentialLookup lookup_api_key(std::string_view provider);

}  // namespace quintava
