// The low-level SHA-256 interface lets one derivation reuse the HMAC key's two hash states by
// copying a plain struct, about twice as fast as the library's own PBKDF2; it is deprecated in
// OpenSSL 3 but kept there.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "sync/key.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "sync/code.h"

namespace quintava {
namespace {

constexpr std::size_t kBlock = SHA256_CBLOCK;         // 64
constexpr std::size_t kDigest = SHA256_DIGEST_LENGTH;  // 32
using Digest = std::array<std::uint8_t, kDigest>;

// The HMAC-SHA-256 of one key: its inner and outer states after the padded key block.
class HmacSha256 {
 public:
  explicit HmacSha256(std::string_view key) {
    std::array<std::uint8_t, kBlock> block{};
    if (key.size() > kBlock) {
      SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), block.data());
    } else {
      std::memcpy(block.data(), key.data(), key.size());
    }
    std::array<std::uint8_t, kBlock> pad;
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
    SHA256_Init(&inner_);
    SHA256_Update(&inner_, pad.data(), kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
    SHA256_Init(&outer_);
    SHA256_Update(&outer_, pad.data(), kBlock);
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(pad.data(), pad.size());
  }
  ~HmacSha256() {
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
  }
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  // The MAC of the concatenated pieces.
  Digest mac(std::initializer_list<std::span<const std::uint8_t>> pieces) const {
    Digest out;
    SHA256_CTX ctx = inner_;
    for (auto piece : pieces) SHA256_Update(&ctx, piece.data(), piece.size());
    SHA256_Final(out.data(), &ctx);
    ctx = outer_;
    SHA256_Update(&ctx, out.data(), out.size());
    SHA256_Final(out.data(), &ctx);
    return out;
  }

 private:
  SHA256_CTX inner_;
  SHA256_CTX outer_;
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                        std::span<std::uint8_t> out) {
  const HmacSha256 hmac(password);
  for (std::uint32_t index = 1; (index - 1) * kDigest < out.size(); ++index) {
    const std::array<std::uint8_t, 4> big_endian{static_cast<std::uint8_t>(index >> 24),
                                                 static_cast<std::uint8_t>(index >> 16),
                                                 static_cast<std::uint8_t>(index >> 8),
                                                 static_cast<std::uint8_t>(index)};
    Digest u = hmac.mac({bytes_of(salt), big_endian});
    Digest t = u;
    for (std::uint32_t i = 1; i < iterations; ++i) {
      u = hmac.mac({u});
      for (std::size_t j = 0; j < kDigest; ++j) t[j] ^= u[j];
    }
    const std::size_t offset = (index - 1) * kDigest;
    const std::size_t take = std::min(kDigest, out.size() - offset);
    std::memcpy(out.data() + offset, t.data(), take);
    OPENSSL_cleanse(u.data(), u.size());
    OPENSSL_cleanse(t.data(), t.size());
  }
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
  Digest id;
  SHA256(output.data() + 32, 32, id.data());
  result.id = to_hex(id);
  OPENSSL_cleanse(output.data(), output.size());
  OPENSSL_cleanse(code->data(), code->size());
  return result;
}

}  // namespace quintava
