#include "platform/linux/x_compound_text.h"

#include <iconv.h>

#include <cctype>
#include <map>

#include "base/unicode.h"
#include "platform/linux/x_connection.h"

namespace quintava::platform::lnx {

namespace {

constexpr char kEsc = 0x1B;
constexpr std::string_view kReplacement = "\uFFFD";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// A character set designated to the left (bytes 0x21-0x7E) or right half (0xA0-0xFF).
struct CharacterSet {
  enum class Kind { ascii, latin1, single, double_byte, katakana, unknown };
  Kind kind = Kind::ascii;
  const char* charset = nullptr;  // iconv's name: single for its right half, double_byte in its EUC form
};

// The right halves of the ISO 8859 parts, by the final byte of their escape (ESC - F).
const char* right_half_of(char final_byte) {
  static const std::map<char, const char*> parts{
      {'B', "ISO-8859-2"},  {'C', "ISO-8859-3"},  {'D', "ISO-8859-4"},  {'F', "ISO-8859-7"},
      {'G', "ISO-8859-6"},  {'H', "ISO-8859-8"},  {'L', "ISO-8859-5"},  {'M', "ISO-8859-9"},
      {'V', "ISO-8859-10"}, {'Y', "ISO-8859-13"}, {'_', "ISO-8859-14"}, {'b', "ISO-8859-15"},
      {'f', "ISO-8859-16"},
  };
  auto part = parts.find(final_byte);
  return part == parts.end() ? nullptr : part->second;
}

// The double-byte sets, by the final byte of their escape (ESC $ ( F, ESC $ ) F).
CharacterSet double_byte_set(char final_byte) {
  switch (final_byte) {
    case 'A': return {CharacterSet::Kind::double_byte, "EUC-CN"};  // GB 2312
    case 'B': return {CharacterSet::Kind::double_byte, "EUC-JP"};  // JIS X 0208
    case 'C': return {CharacterSet::Kind::double_byte, "EUC-KR"};  // KS C 5601
    default: return {CharacterSet::Kind::unknown};
  }
}

class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}
  ~Decoder() {
    for (auto& [name, converter] : converters_) {
      if (converter != kNoConverter) iconv_close(converter);
    }
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  std::string run() {
    while (i_ < in_.size()) {
      const auto byte = static_cast<unsigned char>(in_[i_]);
      if (byte == kEsc) {
        escape();
      } else if (byte == 0x9B) {
        control_sequence();
      } else if (byte >= 0x80 && byte < 0xA0) {
        ++i_;  // other C1 controls mean nothing in a title
      } else if (byte > 0x20 && byte < 0x7F) {
        graphic(left_, 0);
      } else if (byte >= 0xA0) {
        graphic(right_, 0x80);
      } else {
        out_ += static_cast<char>(byte);  // space and C0 controls
        ++i_;
      }
    }
    return out_;
  }

 private:
  std::size_t left() const { return in_.size() - i_; }
  char at(std::size_t offset) const { return i_ + offset < in_.size() ? in_[i_ + offset] : '\0'; }

  // One character of the set designated to the half its first byte is in (`high`: 0 or 0x80).
  void graphic(const CharacterSet& set, unsigned char high) {
    const auto byte = static_cast<unsigned char>(in_[i_]);
    const auto low = static_cast<unsigned char>(byte & 0x7F);
    switch (set.kind) {
      case CharacterSet::Kind::ascii:
        out_ += static_cast<char>(low);
        break;
      case CharacterSet::Kind::latin1:
        out_ += latin1_to_utf8(std::string(1, static_cast<char>(byte | 0x80)));
        break;
      case CharacterSet::Kind::single:
        convert(set.charset, std::string(1, static_cast<char>(byte | 0x80)));
        break;
      case CharacterSet::Kind::katakana:
        convert("EUC-JP", std::string{'\x8E', static_cast<char>(byte | 0x80)});
        break;
      case CharacterSet::Kind::double_byte: {
        const auto second = static_cast<unsigned char>(at(1));
        if (left() < 2 || (second & 0x80) != high || (second & 0x7F) <= 0x20 || (second & 0x7F) == 0x7F) {
          out_ += kReplacement;
          break;
        }
        convert(set.charset, std::string{static_cast<char>(byte | 0x80), static_cast<char>(second | 0x80)});
        ++i_;
        break;
      }
      case CharacterSet::Kind::unknown:
        out_ += kReplacement;
        break;
    }
    ++i_;
  }

  void escape() {
    const char first = at(1);
    if (first == '%' && at(2) == 'G') return utf8_segment();
    if (first == '%' && at(2) == '/') return extended_segment();
    // A designation: ESC, intermediate bytes (0x20-0x2F), a final byte.
    std::size_t end = i_ + 1;
    while (end < in_.size() && in_[end] >= 0x20 && in_[end] <= 0x2F) ++end;
    if (end >= in_.size()) {
      i_ = in_.size();
      return;
    }
    const std::string_view intermediates = in_.substr(i_ + 1, end - i_ - 1);
    const char final_byte = in_[end];
    i_ = end + 1;
    if (intermediates == "(") {
      left_ = final_byte == 'B' || final_byte == 'J' ? CharacterSet{}
              : final_byte == 'I'                    ? CharacterSet{CharacterSet::Kind::katakana}
                                                     : CharacterSet{CharacterSet::Kind::unknown};
    } else if (intermediates == ")") {
      right_ = final_byte == 'I' ? CharacterSet{CharacterSet::Kind::katakana} : CharacterSet{CharacterSet::Kind::unknown};
    } else if (intermediates == "-") {
      const char* part = right_half_of(final_byte);
      right_ = final_byte == 'A' ? CharacterSet{CharacterSet::Kind::latin1}
               : part            ? CharacterSet{CharacterSet::Kind::single, part}
                                 : CharacterSet{CharacterSet::Kind::unknown};
    } else if (intermediates == "$(") {
      left_ = double_byte_set(final_byte);
    } else if (intermediates == "$)") {
      right_ = double_byte_set(final_byte);
    }
    // Anything else (the end of a segment without its start, directions) changes nothing.
  }

  // ESC % G: UTF-8 up to ESC % @.
  void utf8_segment() {
    const std::size_t start = i_ + 3;
    const std::size_t end = in_.find("\x1B%@", start);
    out_ += from_utf8_lossy(in_.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    i_ = end == std::string_view::npos ? in_.size() : end + 3;
  }

  // ESC % / F M L: a segment of M * 128 + L bytes in an encoding it names first (ended by STX).
  void extended_segment() {
    if (left() < 6) {
      i_ = in_.size();
      return;
    }
    const std::size_t length =
        static_cast<std::size_t>(at(4) & 0x7F) * 128 + static_cast<std::size_t>(at(5) & 0x7F);
    const std::string_view segment = in_.substr(i_ + 6, length);
    i_ = std::min(in_.size(), i_ + 6 + length);
    const auto stx = segment.find('\x02');
    if (stx == std::string_view::npos) return;
    std::string name(segment.substr(0, stx));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "utf-8") {
      out_ += from_utf8_lossy(segment.substr(stx + 1));
    } else if (stx + 1 < segment.size()) {
      out_ += kReplacement;
    }
  }

  // CSI: parameters up to a final byte (0x40-0x7E); directions mean nothing in a title.
  void control_sequence() {
    ++i_;
    while (i_ < in_.size() && !(in_[i_] >= 0x40 && in_[i_] <= 0x7E)) ++i_;
    if (i_ < in_.size()) ++i_;
  }

  void convert(const char* charset, const std::string& bytes) {
    auto known = converters_.find(charset);
    if (known == converters_.end()) known = converters_.emplace(charset, iconv_open("UTF-8", charset)).first;
    iconv_t converter = known->second;
    char buffer[16];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    if (converter == kNoConverter || iconv(converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) ||
        in_left != 0) {
      if (converter != kNoConverter) iconv(converter, nullptr, nullptr, nullptr, nullptr);
      out_ += kReplacement;
      return;
    }
    out_.append(buffer, sizeof buffer - out_left);
  }

  std::string_view in_;
  std::size_t i_ = 0;
  CharacterSet left_{};
  CharacterSet right_{CharacterSet::Kind::latin1};
  std::map<std::string, iconv_t> converters_;
  std::string out_;
};

}  // namespace

std::string compound_text_to_utf8(std::string_view bytes) { return Decoder(bytes).run(); }

}  // namespace quintava::platform::lnx
