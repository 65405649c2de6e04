#pragma once
// Minisign signatures (Ed25519), as the maker signs its installers: the public-key file and the
// signature file, and the check of a signature over a download's BLAKE2b-512 digest (the
// pre-hashed form that minisign makes by default). The trusted comment is signed too.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <openssl/evp.h>

namespace quintava {

using MinisignKeyId = std::array<std::uint8_t, 8>;
using Blake2b512Digest = std::array<std::uint8_t, 64>;

struct MinisignKey {
  MinisignKeyId id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};         // over the digest of the file
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over the signature and the trusted comment
};

// The key of a public-key file's text: an "untrusted comment: " line, then the base64 of "Ed",
// the key id and the key. The error text otherwise.
std::variant<MinisignKey, std::string> parse_minisign_key(std::string_view file);

// The signature of a signature file's text: an "untrusted comment: " line, the base64 of "ED",
// the key id and the signature, a "trusted comment: " line, and the base64 global signature. The
// error text otherwise (the legacy form "Ed", which signs the whole file, included).
std::variant<MinisignSignature, std::string> parse_minisign_signature(std::string_view file);

// Checks the signature's parts that do not need the file: the key ids agree and the global
// signature verifies the trusted comment. The error text, or nothing when both hold.
std::optional<std::string> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature);

// Checks the signature against the key for a file of this digest: `verify_trusted_comment`, and
// the signature verifies the digest. The error text, or nothing when all hold.
std::optional<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                           const Blake2b512Digest& digest);

// BLAKE2b-512 over data given in pieces.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Blake2b512Digest finish();

 private:
  EVP_MD_CTX* context_;
};

}  // namespace quintava
