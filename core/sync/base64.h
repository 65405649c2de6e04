#pragma once
// Standard base64 (RFC 4648 section 4) with "=" padding, on one line.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quintava {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding: only the standard alphabet, a length that is a multiple of four, padding
// exactly where the data needs it and only at the end, and zero in the bits of the last data
// character that carry no data. Anything else (white space included) gives nothing.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace quintava
