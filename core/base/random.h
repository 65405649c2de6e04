#pragma once
// Randomness from the operating system (through OpenSSL's generator) and UUID version 4 texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quintava {

// `count` random bytes, or nothing when the generator fails.
std::optional<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// A random UUID version 4 in lower-case hyphenated form ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string new_uuid_v4();

}  // namespace quintava
