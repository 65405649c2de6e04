#pragma once
// The key and the sync id derived from a sync code: PBKDF2-HMAC-SHA256 over the canonical code,
// 200,000 iterations, 64 bytes. The first 32 bytes are the blob cipher's key; the id is the SHA-256
// of the other 32, so the key never enters the id.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quintava {

// The salt of the derivation and the associated data of the blob cipher: 16 printable ASCII
// characters, the same in every installation that must read the others' data.
inline constexpr std::string_view SYNC_LABEL = "quintava-sync-v1";
static_assert(SYNC_LABEL.size() == 16);

inline constexpr std::uint32_t kSyncKeyIterations = 200'000;

struct SyncKey {
  std::array<std::uint8_t, 32> key{};  // the AES-256-GCM key of the blob
  std::string id;                      // 64 lower-case hexadecimal digits naming the service's copy
};

// Nothing when the text is not a valid sync code. Costly (2 x 200,000 HMAC computations): callers
// run it off the task threads.
std::optional<SyncKey> derive_sync_key(std::string_view text);

// PBKDF2 (RFC 8018) with HMAC-SHA-256 into `out`.
void pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                        std::span<std::uint8_t> out);

// Lower-case hexadecimal, two digits per byte, high digit first.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace quintava
