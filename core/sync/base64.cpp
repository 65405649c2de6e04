/*
 * Turns bytes into base64 text and back, three bytes to four characters, each group passing
 * through one 24-bit integer. Both directions share a single alphabet string: the encoder indexes
 * it, and the decoder uses a reverse table built from it at compile time, so the two can't
 * disagree. Decoding gives a complete result or nothing.
 */
#include "sync/base64.h"

#include <array>

namespace quintava {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Maps each byte value to its 6-bit value, or to 0xFF when it isn't in the alphabet. Real values
// stop at 63, so the marker can't collide with one.
constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}
constexpr auto kValues = make_values();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text += kAlphabet[n >> 18];
    text += kAlphabet[(n >> 12) & 0x3F];
    text += kAlphabet[(n >> 6) & 0x3F];
    text += kAlphabet[n & 0x3F];
  }
  // One or two bytes may remain. The byte 0x41 gives n = 0x410000, whose top two sextets are both
  // 16, so the text is "QQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text += kAlphabet[n >> 18];
    text += kAlphabet[(n >> 12) & 0x3F];
    text += rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t data = last ? 4 - padding : 4;  // data characters in this group
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint8_t v = 0;
      if (j < data) {
        v = kValues[static_cast<unsigned char>(text[i + j])];
        if (v == kInvalid) return std::nullopt;  // "=" before the end lands here too
      }
      // Padding positions shift in zeros, so a full group always fills 24 bits and the byte shifts
      // below suit every case.
      n = (n << 6) | v;
    }
    bytes.push_back(static_cast<std::uint8_t>(n >> 16));
    if (data >= 3) bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    if (data == 4) bytes.push_back(static_cast<std::uint8_t>(n));
    // The bits of the last data character that carry no byte must be zero.
    if ((data == 2 && (n & 0xFFFF) != 0) || (data == 3 && (n & 0xFF) != 0)) return std::nullopt;
  }
  return bytes;
}

}  // namespace quintava
