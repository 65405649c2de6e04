#pragma once
// Semantic versions (SemVer 2.0.0): MAJOR.MINOR.PATCH with an optional pre-release part after "-"
// and optional build metadata after "+", and their precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintava {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers; empty for a release
  std::string build;                     // build metadata; no part of the precedence
};

// The version of a text in the grammar of SemVer 2.0.0 (no leading zeros in numbers, identifiers
// of ASCII letters, digits and "-", no empty identifier); nothing for any other text.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: the numbers in order, then a release above its pre-releases, then the pre-release
// identifiers in order (numeric ones numerically and below alphanumeric ones, those in ASCII
// order; a shorter list below a longer one it begins). Build metadata is ignored.
std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b);

}  // namespace quintava
