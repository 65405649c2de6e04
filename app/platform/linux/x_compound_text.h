#pragma once
// X's COMPOUND_TEXT (the ISO 2022 text older programs and Xlib give window titles in when they are
// not Latin-1) in UTF-8: ASCII and Latin-1 at first, then the character sets its escapes name
// (the ISO 8859 parts, the Japanese, Chinese and Korean double-byte sets) and its UTF-8 segments.
// What cannot be read becomes U+FFFD.
#include <string>
#include <string_view>

namespace quintava::platform::lnx {

std::string compound_text_to_utf8(std::string_view bytes);

}  // namespace quintava::platform::lnx
