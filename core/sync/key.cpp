/*
 * Derives the cipher key and the public id from one sync code, by stretching it once and splitting
 * the output into two halves. The code is validated and normalised first, so spellings that differ
 * only in case or dashes yield the same pair.
 */
#include "sync/key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <stdexcept>

#include "sync/code.h"

namespace quintava {

// The size of `out` decides how many bytes are derived. Failure throws, so a caller can't go on
// with an unfilled key.
void pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                        std::span<std::uint8_t> out) {
  // The library's derivation; it fails only on allocation failure or absurd lengths.
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1)
    throw std::runtime_error("key derivation failed");
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

std::optional<SyncKey> derive_sync_key(std::string_view text) {
  auto code = validate_sync_code(text);
  if (!code) return std::nullopt;
  std::array<std::uint8_t, 64> output;
  pbkdf2_hmac_sha256(*code, SYNC_LABEL, kSyncKeyIterations, output);
  SyncKey result;
  std::memcpy(result.key.data(), output.data(), result.key.size());
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> id;
  // Hashing the second half lets the id be shown without revealing those bytes.
  SHA256(output.data() + 32, 32, id.data());
  result.id = to_hex(id);
  // A plain memset before the buffers die could be optimised away; this call is not.
  OPENSSL_cleanse(output.data(), output.size());
  OPENSSL_cleanse(code->data(), code->size());
  return result;
}

}  // namespace quintava
