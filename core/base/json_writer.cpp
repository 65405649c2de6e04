/*
 * Appends JSON text to one string as values are written, and formats the strings and floats in it.
 * counts_ holds one item count per open container; it decides commas, indentation and where a
 * closing bracket goes. In an object, key must precede its value: it writes the separator and sets
 * after_key_, which the value then clears. Begin and end calls must pair up.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/unicode.h"

namespace quintava::json {

void Writer::new_line() {
  out_ += '\n';
  // Two spaces per open container. close pops its count first, so the bracket lines up with the
  // line that opened it.
  out_.append(2 * counts_.size(), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // Tests the count before the increment: the first element sees 0 and gets no comma, the second
  // sees 1 and gets one.
  if (counts_.back()++ > 0) out_ += ',';
  if (layout_ == Layout::Pretty) new_line();
}

void Writer::key(std::string_view key) {
  if (counts_.back()++ > 0) out_ += ',';
  if (layout_ == Layout::Pretty) new_line();
  append_quoted(out_, key);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::begin_object() {
  // Must run before the push, so the new container is counted as an item of its parent and not of
  // itself.
  before_value();
  out_ += '{';
  counts_.push_back(0);
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  counts_.push_back(0);
}

void Writer::close(char bracket) {
  std::size_t count = counts_.back();
  counts_.pop_back();
  // An empty container stays "{}" or "[]" in the pretty layout too.
  if (count > 0 && layout_ == Layout::Pretty) new_line();
  out_ += bracket;
}

void Writer::end_object() { close('}'); }
void Writer::end_array() { close(']'); }

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::string(std::string_view value) {
  before_value();
  append_quoted(out_, value);
}

void Writer::number(double value) {
  before_value();
  out_ += format_float(value);
}

void Writer::number(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void append_quoted(std::string& out, std::string_view value) {
  // JSON text is UTF-8: ill-formed bytes (from outside sources) become U+FFFD rather than
  // making the whole stored file unreadable.
  std::string repaired;
  if (!is_valid_utf8(value)) {
    repaired = from_utf8_lossy(value);
    value = repaired;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of characters that need no escape
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass as plain text and don't compare as negative,
    // below 0x20.
    auto u = static_cast<unsigned char>(value[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    out.append(value, plain, i - plain);
    plain = i + 1;
    switch (u) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[u >> 4];
        out += hex[u & 0xF];
    }
  }
  out.append(value, plain, value.size() - plain);
  out += '"';
}

std::string format_float(double value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) return "null";
  // Shortest round-trip digits and decimal exponent from the standard library.
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // value = 0.d1d2d3... × 10^point
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;
  const int last = point - length;  // exponent of the last digit
  // Whole numbers below 1e16: 1500 has digits "15", point 4 and last 2, giving "1500.0". The ".0"
  // keeps the text a float when read back; zero gives "0.0".
  if (last >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(last), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    // The point falls inside the digits: "125" with point 2 gives "12.5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // Small fractions: "15" with point -3 gives "0.00015".
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // Everything else takes an exponent, such as "1e16" or "1.5e-7".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

}  // namespace quintava::json
