/*
 * Works on UTF-8 text through one strict decoder that moves a byte position forward and turns each
 * maximal ill-formed piece into a single U+FFFD. Counting, cutting, trimming, validation and lossy
 * repair are loops over that decoder, so they agree on where characters begin. Case mapping
 * repairs the text first and then calls ICU, while character properties ask ICU directly. The
 * functions returning views point into the caller's bytes, which must outlive the result. The only
 * shared state is the ICU case map, opened on first use.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quintava {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The allowed range of the second byte after a lead byte (Unicode Table 3-7); the later bytes are
// always 80..BF. Returns the total sequence length, or 0 for a byte that cannot start one.
int sequence_length(unsigned char lead, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (lead < 0x80) return 1;
  // 80..BF are continuation bytes, and C0 and C1 could only start overlong forms of ASCII.
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) {
    // The narrowed second byte shuts out overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
    return 3;
  }
  if (lead < 0xF5) {
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
    return 4;
  }
  return 0;
}

// Replaces ill-formed input before it reaches ICU, which expects well-formed text.
std::string well_formed(std::string_view text) {
  return is_valid_utf8(text) ? std::string(text) : from_utf8_lossy(text);
}

const UCaseMap* root_case_map() {
  // Initialised once, even with several threads calling, and kept for the life of the process.
  // Failure aborts, so callers use the pointer without a check.
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    if (U_FAILURE(status) || m == nullptr) {
      std::fprintf(stderr, "ICU case map unavailable: %s\n", u_errorName(status));
      std::abort();
    }
    return m;
  }();
  return map;
}

using CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Makes at most two passes. A 40-byte text gets a 56-byte buffer; if the result needs 60, ICU
// reports an overflow and returns 60, and the second pass runs with exactly that size.
std::string map_case(std::string_view text, CaseFunction fn) {
  if (text.empty()) return {};
  std::string src = well_formed(text);
  std::string out(src.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset on each pass, because ICU functions do nothing when handed a status that already holds
    // a failure.
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fn(root_case_map(), out.data(), static_cast<int32_t>(out.size()), src.data(),
                   static_cast<int32_t>(src.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // An exact fit leaves no room for a terminating zero; ICU reports that as a warning, which
      // U_FAILURE does not count.
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return src;  // cannot happen for well-formed text; keep the text
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return src;
}

// Decodes one code point at `pos`; `ok` tells whether the sequence was well-formed.
char32_t decode(std::string_view text, std::size_t& pos, bool& ok) {
  ok = false;
  auto lead = static_cast<unsigned char>(text[pos]);
  unsigned char lo, hi;
  int len = sequence_length(lead, lo, hi);
  if (len == 1) {
    ++pos;
    ok = true;
    return lead;
  }
  if (len == 0) {
    ++pos;
    return kReplacementChar;
  }
  // Keeps the payload bits of the lead byte: 5, 4 or 3 for lengths 2, 3 and 4.
  char32_t cp = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  std::size_t i = pos + 1;
  for (int k = 1; k < len; ++k, ++i) {
    if (i >= text.size()) {
      // Text cut off in the middle of a character is consumed to its end as one replacement.
      pos = i;
      return kReplacementChar;
    }
    auto b = static_cast<unsigned char>(text[i]);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    // For E0 80 80 the second byte already fails, so only E0 is consumed and each 80 is then
    // judged alone, giving three replacements.
    if (b < min || b > max) {
      pos = i;  // the maximal ill-formed subsequence ends before this byte
      return kReplacementChar;
    }
    // Each continuation byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  ok = true;
  return cp;
}

}  // namespace

// A returned U+FFFD may be a real one in the text or stand for ill-formed bytes; callers that must
// tell them apart use decode.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  bool ok;
  return decode(text, pos, ok);
}

std::size_t previous_boundary(std::string_view text, std::size_t pos) {
  if (pos == 0) return 0;
  if (pos > text.size()) pos = text.size();
  // Goes back over continuation bytes, at most to four bytes before pos, the longest sequence
  // there is.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  std::size_t end = start;
  // Decoding forward again confirms the guess. In "a", 80, 80 with pos 3 the walk reaches 0, but
  // decoding from there ends at 1, so the step is a single byte, to 2.
  next_code_point(text, end);
  return end == pos ? start : pos - 1;
}

std::optional<char32_t> char_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return std::nullopt;
  std::size_t start = previous_boundary(text, pos);
  return next_code_point(text, start);
}

std::optional<char32_t> char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  return next_code_point(text, pos);
}

std::optional<char32_t> first_char(std::string_view text) { return char_at(text, 0); }

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // One step of the decoder is one count, so an ill-formed piece counts as one character.
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  // The byte length is an upper bound, as every code point uses at least one byte.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past the Unicode range have no UTF-8 form; replacing them keeps the
  // appended bytes well-formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // U+1F600 splits into 0, 1F, 18 and 0, giving F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

bool is_char_boundary(std::string_view text, std::size_t pos) {
  // The end counts as a boundary and is settled here, before text[pos] is read below.
  if (pos == 0 || pos == text.size()) return true;
  if (pos > text.size()) return false;
  return !is_continuation(static_cast<unsigned char>(text[pos]));
}

std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  while (pos > 0 && !is_char_boundary(text, pos)) --pos;
  return pos;
}

// Stops at the end when the text has fewer than n characters, so the offset is always valid for
// the substr calls of take_chars and skip_chars.
std::size_t byte_offset_of_char(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) next_code_point(text, pos);
  return pos;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  return text.substr(0, byte_offset_of_char(text, n));
}

std::string_view skip_chars(std::string_view text, std::size_t n) {
  return text.substr(byte_offset_of_char(text, n));
}

std::size_t ascii_prefix_length(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t pos = 0;
  for (; pos + 8 <= bytes.size(); pos += 8) {  // eight bytes at a time
    std::uint64_t word;
    // Copying avoids an unaligned read. The mask tests the top bit of all eight bytes at once, so
    // byte order does not matter.
    std::memcpy(&word, bytes.data() + pos, sizeof word);
    // The word only tells that some byte is not ASCII; the byte loop below finds which one, and
    // also handles a tail shorter than eight.
    if (word & kHighBits) break;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos;
}

bool is_ascii(std::string_view bytes) { return ascii_prefix_length(bytes) == bytes.size(); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes are compared first because std::equal reads as many bytes of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (true) {
    // Skips ASCII runs quickly, so the slower decoder sees only the characters in between.
    pos += ascii_prefix_length(bytes.substr(pos));
    if (pos >= bytes.size()) return true;
    bool ok;
    decode(bytes, pos, ok);
    if (!ok) return false;
  }
}

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t start = pos;
    bool ok;
    decode(bytes, pos, ok);
    if (!ok) {
      append_utf8(out, kReplacementChar);
    } else {
      // Well-formed sequences are copied byte for byte; only bad ones change, and a lone FF grows
      // from one byte to three.
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Probes with a copy, so pos stays in front of the first character that is not white space.
    std::size_t next = pos;
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back by whole characters, so a multi-byte space such as U+3000 is removed entirely or
    // not at all.
    std::size_t start = previous_boundary(text, end);
    std::size_t probe = start;
    if (!is_white_space(next_code_point(text, probe))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

std::string to_upper(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }

// Returns a string because one character can become several: U+00DF gives "SS".
std::string upper_char(char32_t cp) {
  std::string one;
  append_utf8(one, cp);
  return to_upper(one);
}

bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t cp) {
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  // Covers decimal digits, letter-like numbers and other numbers, so a Roman numeral is both
  // numeric and alphabetic.
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }

// Asks for the Lowercase property, which is wider than the category Ll: U+00AA is included.
bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }

bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// Narrower than is_numeric: one half and Roman numerals are not decimal digits.
bool is_decimal_digit(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER; }

}  // namespace quintava
