/*
 * Turns key codes into names and names back into codes, both directions searching the same tables:
 * single entries first, then runs of consecutive codes named by a prefix and a letter or number. A
 * code in neither table is named by its decimal value, so every code gets a name. The way back
 * accepts only the exact spelling the way out gives, so any 16-bit code survives the round trip. A
 * name changed here no longer matches talk keys already stored in the settings.
 */
#include "dictation/key_names.h"

#include <array>
#include <charconv>
#include <utility>

namespace quintava {

namespace {

using Entry = std::pair<std::uint16_t, std::string_view>;

// Keys with a name of their own outside the digit, letter, keypad-digit and function ranges.
constexpr auto kNamed = std::to_array<Entry>({
    {0x08, "Backspace"},   {0x09, "Tab"},          {0x0D, "Return"},       {0x13, "Pause"},
    {0x14, "CapsLock"},    {0x1B, "Escape"},       {0x20, "Space"},        {0x21, "PageUp"},
    {0x22, "PageDown"},    {0x23, "End"},          {0x24, "Home"},         {0x25, "LeftArrow"},
    {0x26, "UpArrow"},     {0x27, "RightArrow"},   {0x28, "DownArrow"},    {0x2C, "PrintScreen"},
    {0x2D, "Insert"},      {0x2E, "Delete"},       {0x5B, "MetaLeft"},     {0x5C, "MetaRight"},
    {0x6A, "KpMultiply"},  {0x6B, "KpPlus"},       {0x6D, "KpMinus"},      {0x6E, "KpDelete"},
    {0x6F, "KpDivide"},    {0x90, "NumLock"},      {0x91, "ScrollLock"},   {0xA0, "ShiftLeft"},
    {0xA1, "ShiftRight"},  {0xA2, "ControlLeft"},  {0xA3, "ControlRight"}, {0xA4, "Alt"},
    {0xA5, "AltGr"},       {0xBA, "SemiColon"},    {0xBB, "Equal"},        {0xBC, "Comma"},
    {0xBD, "Minus"},       {0xBE, "Dot"},          {0xBF, "Slash"},        {0xC0, "BackQuote"},
    {0xDB, "LeftBracket"}, {0xDC, "BackSlash"},    {0xDD, "RightBracket"}, {0xDE, "Quote"},
    {0xE2, "IntlBackslash"},
});

// Ranges of consecutive codes: first code, count, name prefix, first suffix number or letter.
struct Range {
  std::uint16_t first;
  std::uint16_t count;
  std::string_view prefix;
  char first_letter;  // 0: the suffix is a number starting at `first_number`
  int first_number;
};

// 0x43 is offset 2 from 0x41 and becomes "KeyC"; 0x71 is offset 1 from 0x70 and becomes "F2".
// Ranges must not overlap each other or the single entries, as the first match wins.
constexpr std::array<Range, 4> kRanges{{
    {0x30, 10, "Num", 0, 0},
    {0x41, 26, "Key", 'A', 0},
    {0x60, 10, "Kp", 0, 0},
    {0x70, 12, "F", 0, 1},
}};

// Spelled exactly as in the name table: while the combination is active, the hook sends
// ModifierDown for these names and OtherKey for other keys.
constexpr std::array<std::string_view, 8> kModifiers{
    "Alt", "AltGr", "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight"};

std::string range_name(const Range& range, std::uint16_t offset) {
  std::string name(range.prefix);
  if (range.first_letter != 0) {
    name += static_cast<char>(range.first_letter + offset);
  } else {
    name += std::to_string(range.first_number + offset);
  }
  return name;
}

std::optional<std::uint16_t> parse_code(std::string_view digits) {
  // "0" alone passes but "065" does not, so a code has one decimal spelling.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow and trailing characters fail here; without the range check the cast would cut 65601
  // down to 65.
  if (error != std::errc() || end != digits.data() + digits.size() || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string key_name(std::uint32_t code) {
  const auto key = static_cast<std::uint16_t>(code & 0xFFFF);
  for (const auto& [named_code, name] : kNamed) {
    if (named_code == key) return std::string(name);
  }
  for (const auto& range : kRanges) {
    if (key >= range.first && key < range.first + range.count) return range_name(range, key - range.first);
  }
  return "Unknown" + std::to_string(key);
}

std::optional<std::uint16_t> key_code(std::string_view name) {
  if (name.starts_with("Unknown")) {
    auto code = parse_code(name.substr(7));
    // "Unknown65" is refused because 65 is named "KeyA"; "Unknown124" passes, as 124 lies just
    // past "F12".
    if (code && key_name(*code) == name) return code;
    return std::nullopt;
  }
  for (const auto& [code, named] : kNamed) {
    if (named == name) return code;
  }
  for (const auto& range : kRanges) {
    for (std::uint16_t offset = 0; offset < range.count; ++offset) {
      if (range_name(range, offset) == name) return static_cast<std::uint16_t>(range.first + offset);
    }
  }
  return std::nullopt;
}

bool is_modifier(std::string_view name) {
  for (auto modifier : kModifiers) {
    if (modifier == name) return true;
  }
  return false;
}

}  // namespace quintava
