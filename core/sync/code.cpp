#include "sync/code.h"

#include "base/fatal.h"
#include "base/random.h"
#include "base/unicode.h"

namespace quintava {

std::string new_sync_code() {
  auto bytes = random_bytes(kSyncCodeLength);
  if (!bytes) fatal_error("random: the operating system's generator failed while drawing a sync code");
  std::string code;
  code.reserve(kSyncCodeLength);
  // 256 is a multiple of 32, so the low five bits pick every symbol equally often.
  for (std::uint8_t byte : *bytes) code += SYNC_ALPHABET[byte & 0x1F];
  return code;
}

std::string normalize_sync_code(std::string_view text) {
  std::string out;
  // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so walking bytes drops exactly
  // the non-ASCII characters, whole.
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) continue;
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    out += c;
  }
  return out;
}

std::optional<std::string> validate_sync_code(std::string_view text) {
  std::string code = normalize_sync_code(text);
  if (code.size() != kSyncCodeLength) return std::nullopt;
  for (char c : code)
    if (SYNC_ALPHABET.find(c) == std::string_view::npos) return std::nullopt;
  return code;
}

std::vector<std::string> code_groups(std::string_view text) {
  std::vector<std::string> groups;
  for (std::size_t at = 0; at < text.size(); at += 4) groups.push_back(from_utf8_lossy(text.substr(at, 4)));
  return groups;
}

std::string format_sync_code(std::string_view text) {
  auto groups = code_groups(text);
  std::string out;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) out += '-';
    out += groups[i];
  }
  return out;
}

}  // namespace quintava
