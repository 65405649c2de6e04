/*
 * Reads minisign public key and signature files and checks them with OpenSSL's Ed25519 against a
 * download hashed with BLAKE2b-512. The parsers check the line layout and decode the base64 lines
 * into fixed arrays. The caller feeds the download to Blake2b512 and passes its digest with the
 * parsed key and signature to verify_minisign. Parsing yields either the value or an error text;
 * verification yields nothing on success and an error text otherwise.
 */
#include "services/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/fatal.h"
#include "sync/base64.h"

namespace quintava {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a file, without their line ends ("\n" or "\r\n"); a final line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The entries are views into text, which must outlive them. One final line end adds no entry,
  // but "a\n\n" gives "a" and an empty line, so an extra blank line makes the parsers' line counts
  // fail.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes, std::size_t from) {
  // There is no bounds check: the caller must already know that bytes holds at least from + N
  // elements, as the parsers do from their exact size tests.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  // The smart pointers free the key and the context on every return path.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !context) return false;
  // The digest type stays null because Ed25519 does its own hashing; OpenSSL accepts it only
  // through the one-shot verify call below.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match. OpenSSL may also return a negative number for an error, which a plain
  // truth test would take as success.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

std::variant<MinisignKey, std::string> parse_minisign_key(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::string("not a minisign public key");
  const auto bytes = base64_decode(lines[1]);
  // The 42 bytes are a 2-byte algorithm mark, the key id from offset 2 and the 32-byte public key
  // from offset 10.
  if (!bytes || bytes->size() != 42) return std::string("not a minisign public key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::string("not an Ed25519 minisign public key");
  MinisignKey key;
  copy_into(key.id, *bytes, 2);
  copy_into(key.public_key, *bytes, 10);
  return key;
}

std::variant<MinisignSignature, std::string> parse_minisign_signature(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::string("not a minisign signature");
  const auto bytes = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // The 74 bytes are a 2-byte mark, the key id from offset 2 and the 64-byte signature from offset
  // 10. The second signature stands alone, hence exactly 64.
  if (!bytes || bytes->size() != 74 || !global || global->size() != 64)
    return std::string("not a minisign signature");
  // The capital D marks a signature over the BLAKE2b-512 hash of the file. The form with a small d
  // signs the file's own bytes and is refused, since verify_minisign is given only a digest.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'D') return std::string("not a pre-hashed Ed25519 minisign signature");
  MinisignSignature signature;
  copy_into(signature.key_id, *bytes, 2);
  copy_into(signature.signature, *bytes, 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

std::optional<std::string> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature) {
  // Compared first so that a file signed with a different key gets its own message instead of a
  // failed signature check.
  if (key.id != signature.key_id) return "it is signed with another key";
  // The signed message is the 64 signature bytes followed directly by the comment text, without
  // its "trusted comment: " prefix or line end. A change to either part makes the check fail.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.public_key, signature.global_signature, global))
    return "its signature's trusted comment is not signed by the update key";
  return std::nullopt;
}

std::optional<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                           const Blake2b512Digest& digest) {
  if (auto error = verify_trusted_comment(key, signature)) return error;
  // The digest itself is the signed message here, so it must come from the complete download.
  if (!ed25519_verify(key.public_key, signature.signature, digest)) return "its signature does not match the download";
  return std::nullopt;
}

Blake2b512::Blake2b512() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_, EVP_blake2b512(), nullptr) != 1)
    fatal_error("BLAKE2b: the crypto library failed");
}

Blake2b512::~Blake2b512() { EVP_MD_CTX_free(context_); }

void Blake2b512::update(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }

void Blake2b512::update(std::string_view bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }

// Ends the hash: OpenSSL allows no further update on the context without a new init, so call this
// once, after the last update. How the input was split does not matter; "ab" then "c" gives the
// digest of "abc".
Blake2b512Digest Blake2b512::finish() {
  Blake2b512Digest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &size);
  return digest;
}

}  // namespace quintava
