/*
 * Reads a version by cutting its text from the right: build metadata from the first "+", then the
 * pre-release part from the first "-", and what remains must be three numbers. Splitting works on
 * views into the text, and only accepted pre-release identifiers are copied into the result. The
 * ordering relies on what parsing has enforced, above all that numeric identifiers carry no
 * leading zeros, so a version built by hand must keep that rule too.
 */
#include "services/semver.h"

#include <algorithm>

namespace quintava {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Gives at least one part, and keeps empty ones: "" yields one empty part and "1..2" yields "1",
// "" and "2", so the callers' checks can refuse them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto dot = text.find('.', at);
    // Without a further dot the count is still larger than what is left, and substr stops at the
    // end of the text.
    parts.push_back(text.substr(at, dot - at));
    if (dot == std::string_view::npos) return parts;
    at = dot + 1;
  }
}

// A numeric identifier: digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap. With 1844674407370955161 read, a next
    // digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Numeric identifiers have no leading zeros, so the shorter is the smaller.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a), b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    // Digits of equal length sort as text just as they do by value.
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build part goes first because it may itself contain "-": "1.0.0+a-b" has no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    for (auto part : split_dots(version.build))
      if (!is_identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first "-" separates; later ones belong to the identifiers, so "1.0.0-a-b" holds the
  // single identifier "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split_dots(text.substr(dash + 1))) {
      // "01" is refused for its leading zero, but "01a" is not all digits and passes.
      if (!is_identifier(part) || (all_digits(part) && !number(part))) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // An empty list compares as true, and true is above false, which puts 1.0.0 above 1.0.0-rc; two
  // releases are equal.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i)
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace quintava
