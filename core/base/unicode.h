#pragma once
// UTF-8 text handling in code points: iteration, counting, safe cuts, validation, lossy decoding,
// white-space trimming, full case mapping (root locale) and character property tests.
//
// Every function that takes a text treats it as UTF-8. Functions that walk a text decode an
// ill-formed sequence as one U+FFFD per maximal ill-formed subsequence, so they never read past
// the end and never loop forever on bad input.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quintava {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes the code point that starts at byte `pos` and moves `pos` past it. An ill-formed
// sequence gives U+FFFD and moves past its maximal ill-formed subsequence. `pos` must be < size.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The byte offset where the code point ending just before `pos` starts (0 when `pos` is 0).
std::size_t previous_boundary(std::string_view text, std::size_t pos);

// The code point ending just before byte `pos`, or nothing at the start of the text.
std::optional<char32_t> char_before(std::string_view text, std::size_t pos);

// The code point starting at byte `pos`, or nothing at the end of the text.
std::optional<char32_t> char_at(std::string_view text, std::size_t pos);

// The first code point of a text, or nothing when it is empty.
std::optional<char32_t> first_char(std::string_view text);

// The number of code points in a text.
std::size_t char_count(std::string_view text);

// The whole text as code points, and back.
std::u32string to_code_points(std::string_view text);
std::string to_utf8(std::u32string_view code_points);

// Appends one code point as UTF-8 (surrogates and values above U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// True when the byte offset lies on a character boundary (0 and the size included).
bool is_char_boundary(std::string_view text, std::size_t pos);

// The greatest character boundary at or before byte `pos` (pos past the end: the size).
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);

// The byte offset of code point number `n` (the size when the text has fewer).
std::size_t byte_offset_of_char(std::string_view text, std::size_t n);

// The first `n` code points of a text (the whole text when it is shorter).
std::string_view take_chars(std::string_view text, std::size_t n);

// The text without its first `n` code points.
std::string_view skip_chars(std::string_view text, std::size_t n);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The number of leading bytes below 0x80, and whether that is all of them.
std::size_t ascii_prefix_length(std::string_view bytes);
bool is_ascii(std::string_view bytes);

// True when both texts have the same length and are equal once A-Z are mapped to a-z.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Well-formed UTF-8 with every maximal ill-formed subsequence replaced by one U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// The text without Unicode White_Space at both ends, at the start, or at the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full case mapping in the root locale: one character may become several ("ß" upper-cases to
// "SS", "İ" lower-cases to "i" + U+0307) and a final capital sigma lower-cases to "ς".
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Full upper-case mapping of one character (may give several characters).
std::string upper_char(char32_t cp);

// Unicode properties of one code point.
bool is_alphabetic(char32_t cp);   // Alphabetic
bool is_numeric(char32_t cp);      // general categories Nd, Nl, No
bool is_uppercase(char32_t cp);    // Uppercase
bool is_lowercase(char32_t cp);    // Lowercase
bool is_white_space(char32_t cp);  // White_Space
bool is_alphanumeric(char32_t cp); // Alphabetic or numeric
bool is_decimal_digit(char32_t cp); // general category Nd

}  // namespace quintava
