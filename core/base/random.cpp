#include "base/random.h"

#include <openssl/rand.h>

#include "base/fatal.h"

namespace quintava {

std::optional<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) return std::nullopt;
  return bytes;
}

std::string new_uuid_v4() {
  auto bytes = random_bytes(16);
  // Without the OS generator no identifier can be trusted to be unique: that is a broken machine.
  if (!bytes) fatal_error("random: the operating system's generator failed while making a UUID");
  auto& b = *bytes;
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(hex[b[i] >> 4]);
    text.push_back(hex[b[i] & 0x0F]);
  }
  return text;
}

}  // namespace quintava
