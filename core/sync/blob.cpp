/*
 * Seals a payload into base64 text and opens it again, using OpenSSL's AES-256-GCM. Sealing goes
 * from JSON through encryption to base64, and opening undoes these steps in reverse, stopping at
 * the first that fails. Both directions pass the same label as associated data, so a blob sealed
 * under another label doesn't open. Cipher setup failures end the process, while bad input only
 * gives an empty result.
 */
#include "sync/blob.h"

#include <openssl/evp.h>

#include <memory>

#include "base/fatal.h"
#include "base/random.h"
#include "base/unicode.h"
#include "sync/base64.h"

namespace quintava {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The context is freed on every return path. Allocation may give null, which callers check before
// first use.
CipherContext new_context() { return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free}; }

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

int length(std::size_t size) { return static_cast<int>(size); }

// The library fails here only without memory or on a broken build; there is nothing to recover.
void require(bool ok) {
  if (!ok) fatal_error("AES-GCM: the cipher library failed");
}

}  // namespace

std::vector<std::uint8_t> seal_aes_gcm(const BlobKey& key, const BlobNonce& nonce, std::string_view associated,
                                       std::string_view plaintext) {
  // Sized once for all three parts: 5 plaintext bytes give 12 + 5 + 16 = 33, with ciphertext at
  // offset 12 and the tag at 17. GCM adds no block padding.
  std::vector<std::uint8_t> blob(kBlobNonceSize + plaintext.size() + kBlobTagSize);
  std::copy(nonce.begin(), nonce.end(), blob.begin());
  auto ctx = new_context();
  int written = 0;
  require(ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1);
  // A null output pointer marks this input as associated data: authenticated, not encrypted. It
  // must come before any plaintext.
  require(EVP_EncryptUpdate(ctx.get(), nullptr, &written, bytes(associated), length(associated.size())) == 1);
  unsigned char* out = blob.data() + kBlobNonceSize;
  require(EVP_EncryptUpdate(ctx.get(), out, &written, bytes(plaintext), length(plaintext.size())) == 1);
  int final_written = 0;
  require(EVP_EncryptFinal_ex(ctx.get(), out + written, &final_written) == 1);
  // The tag exists only once the final step has run.
  require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kBlobTagSize,
                              blob.data() + kBlobNonceSize + plaintext.size()) == 1);
  return blob;
}

std::optional<std::string> open_aes_gcm(const BlobKey& key, std::string_view associated,
                                        std::span<const std::uint8_t> blob) {
  // Guards the subtraction below from wrapping around. Exactly 28 bytes pass and stand for an
  // empty plaintext.
  if (blob.size() < kBlobNonceSize + kBlobTagSize) return std::nullopt;
  const auto ciphertext = blob.subspan(kBlobNonceSize, blob.size() - kBlobNonceSize - kBlobTagSize);
  std::array<std::uint8_t, kBlobTagSize> tag;
  std::copy(blob.end() - kBlobTagSize, blob.end(), tag.begin());
  std::string plaintext(ciphertext.size(), '\0');
  auto ctx = new_context();
  int written = 0;
  // The nonce is read from the blob's first 12 bytes, which is GCM's default length, so no length
  // needs setting.
  require(ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) == 1);
  require(EVP_DecryptUpdate(ctx.get(), nullptr, &written, bytes(associated), length(associated.size())) == 1);
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
  // This output is not yet authenticated and must not be used before the final step succeeds.
  require(EVP_DecryptUpdate(ctx.get(), out, &written, ciphertext.data(), length(ciphertext.size())) == 1);
  require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kBlobTagSize, tag.data()) == 1);
  // The final step compares the whole tag in constant time; on a mismatch the plaintext is dropped.
  int final_written = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) != 1) return std::nullopt;
  return plaintext;
}

std::string encrypt_payload(const SyncKey& key, const Payload& payload) {
  // Reusing a nonce under one key breaks GCM's secrecy and its authentication, so each call draws
  // a new one.
  auto random = random_bytes(kBlobNonceSize);
  if (!random) fatal_error("random: the operating system's generator failed while sealing the sync data");
  BlobNonce nonce;
  std::copy(random->begin(), random->end(), nonce.begin());
  return base64_encode(seal_aes_gcm(key.key, nonce, SYNC_LABEL, serialize_payload(payload)));
}

std::optional<Payload> decrypt_payload(const SyncKey& key, std::string_view text) {
  auto blob = base64_decode(trim(text));
  if (!blob) return std::nullopt;
  auto plaintext = open_aes_gcm(key.key, SYNC_LABEL, *blob);
  if (!plaintext) return std::nullopt;
  auto payload = parse_payload(*plaintext);
  if (!payload) return std::nullopt;
  return std::move(*payload.value);
}

}  // namespace quintava
