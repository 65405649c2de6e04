/*
 * Reads a flat JSON object in one forward pass: read_plain_object drives a Scanner whose single
 * cursor moves through the text, past spaces and tokens alike. As soon as a step meets text
 * outside the plain subset it answers nothing, which ends the whole read, so the caller gets the
 * complete list of members or none. Keys and strings are first views into the caller's text and
 * are copied before they are stored.
 */
#include "platform/linux/plain_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quintava::platform::lnx {
namespace {

using nlohmann::json;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }
  // A string without escapes, control or non-ASCII characters.
  std::optional<std::string_view> plain_string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    for (; at_ < text_.size(); ++at_) {
      // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control characters.
      const auto c = static_cast<unsigned char>(text_[at_]);
      // The length uses the cursor before its increment, which then steps over the closing quote:
      // for "ab" at 0, start is 1 and the quote at 3, giving length 2 and cursor 4.
      if (c == '"') return text_.substr(start, at_++ - start);
      if (c == '\\' || c < 0x20 || c >= 0x80) return std::nullopt;
    }
    return std::nullopt;
  }
  std::optional<json> value() {
    skip_space();
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '"') {
      auto text = plain_string();
      return text ? std::optional<json>(std::string(*text)) : std::nullopt;
    }
    if (word("true")) return json(true);
    if (word("false")) return json(false);
    if (word("null")) return json(nullptr);
    // Nested objects and arrays end here too: their bracket is no digit, so number() answers
    // nothing.
    return number();
  }

 private:
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  std::size_t digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ - start;
  }
  // A number as JSON writes it: integers that fit 64 bits are kept as integers (unsigned when not
  // negative), the rest as doubles; one out of range is left to the general parser.
  std::optional<json> number() {
    const std::size_t start = at_;
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    // A leading zero stands alone: in 012 the cursor stops at the 1, where the caller finds
    // neither comma nor brace and gives up.
    if (at_ < text_.size() && text_[at_] == '0') ++at_;
    else if (digits() == 0) return std::nullopt;
    bool integral = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      integral = false;
      if (digits() == 0) return std::nullopt;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      integral = false;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) return std::nullopt;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    if (integral && negative) {
      std::int64_t n = 0;
      if (auto [end, error] = std::from_chars(first, last, n); error == std::errc() && end == last) return json(n);
      return std::nullopt;
    }
    // 18446744073709551615 still fits; one more is out of range and gives nothing rather than a
    // rounded double.
    if (integral) {
      std::uint64_t n = 0;
      if (auto [end, error] = std::from_chars(first, last, n); error == std::errc() && end == last) return json(n);
      return std::nullopt;
    }
    double d = 0;
    if (auto [end, error] = std::from_chars(first, last, d); error == std::errc() && end == last && std::isfinite(d))
      return json(d);
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<PlainMembers> read_plain_object(std::string_view text) {
  Scanner scan(text);
  if (!scan.take('{')) return std::nullopt;
  PlainMembers members;
  if (!scan.take('}')) {
    do {
      scan.skip_space();
      auto key = scan.plain_string();
      if (!key || !scan.take(':')) return std::nullopt;
      auto value = scan.value();
      if (!value) return std::nullopt;
      // A repeated key is appended again, not merged.
      members.emplace_back(std::string(*key), std::move(*value));
    } while (scan.take(','));
    if (!scan.take('}')) return std::nullopt;
  }
  if (!scan.at_end()) return std::nullopt;
  return members;
}

}  // namespace quintava::platform::lnx
