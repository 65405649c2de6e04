#pragma once
// The sync code: 16 symbols of Crockford's Base32, the one secret behind sync. Every computer that
// holds the same code derives the same key and sync id from it (key.h).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintava {

// The 32 symbols in order of their 5-bit values: digits, then A-Z without I, L, O and U.
inline constexpr std::string_view SYNC_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kSyncCodeLength = 16;

// A fresh canonical code from the operating system's secure random source. A failing source
// ends the process through the fatal-error path with a message that begins "random".
std::string new_sync_code();

// Keeps only the ASCII letters and digits, upper-cased, reading I and L as 1 and O as 0. Every
// other character, non-ASCII letters and digits included, is dropped.
std::string normalize_sync_code(std::string_view text);

// The canonical code the text stands for: 16 alphabet symbols once normalised; else nothing.
std::optional<std::string> validate_sync_code(std::string_view text);

// Consecutive pieces of 4 bytes (the last may be shorter), each made valid UTF-8 on its own.
std::vector<std::string> code_groups(std::string_view text);

// The pieces of `code_groups` joined by "-": "5TNW-8HPZ-RY4J-KVX6" for a canonical code. It
// neither normalises nor validates.
std::string format_sync_code(std::string_view text);

}  // namespace quintava
