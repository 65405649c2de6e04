#pragma once
// The sync blob: the payload's compact JSON sealed with AES-256-GCM under the derived key, as
// base64 text of nonce (12 bytes), ciphertext and tag (16 bytes). SYNC_LABEL is the associated
// data. The service only ever sees this text.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/key.h"
#include "sync/payload.h"

namespace quintava {

inline constexpr std::size_t kBlobNonceSize = 12;
inline constexpr std::size_t kBlobTagSize = 16;

using BlobKey = std::array<std::uint8_t, 32>;
using BlobNonce = std::array<std::uint8_t, kBlobNonceSize>;

// Nonce, ciphertext and tag of `plaintext` under AES-256-GCM.
std::vector<std::uint8_t> seal_aes_gcm(const BlobKey& key, const BlobNonce& nonce, std::string_view associated,
                                       std::string_view plaintext);

// The plaintext of a sealed blob, or nothing when it is shorter than nonce and tag or its tag
// does not match (compared in constant time).
std::optional<std::string> open_aes_gcm(const BlobKey& key, std::string_view associated,
                                        std::span<const std::uint8_t> blob);

// Seals the payload under a fresh random nonce. A failing random generator ends the process
// through the fatal-error path ("random ..."); no nonce is ever made up.
std::string encrypt_payload(const SyncKey& key, const Payload& payload);

// The payload inside a blob text, or nothing for any fault: not strict base64 once the outer
// Unicode white space is removed, too short, a wrong key, label or changed byte, or a plaintext
// that is not a payload. The faults are not told apart.
std::optional<Payload> decrypt_payload(const SyncKey& key, std::string_view text);

}  // namespace quintava
