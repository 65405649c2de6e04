#pragma once
// Writing of stored records: the caller gives keys in its own fixed order; strings carry only the
// escapes JSON requires (lower-case \u00xx), everything else stays UTF-8; floats are the shortest
// text that reads back exactly. Compact form has no whitespace at all; pretty form puts each
// member or element on its own line, two spaces per level, "key": value, empty containers as {}
// and [], and no line break after the last closing bracket.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quintava::json {

enum class Layout { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key; its value follows with one of the value calls.
  void key(std::string_view key);

  void null();
  void boolean(bool value);
  void string(std::string_view value);
  // A float in the layout of `format_float`; not finite: null.
  void number(double value);
  void number(std::uint64_t value);

  // The text written so far.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void new_line();
  void close(char bracket);

  Layout layout_;
  std::string out_;
  // Per open container: how many members or elements it holds so far.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

// `value` as a JSON string literal with only the required escapes; ill-formed UTF-8 is written
// as U+FFFD.
void append_quoted(std::string& out, std::string_view value);

// The shortest decimal text that reads back as the same double, laid out as digits with one
// fractional digit for integral values ("1.0", "1000000000000000.0"), plain decimals down to
// "0.00001", and exponent form otherwise ("1e16", "1e-7", "1.5e-7"). Not finite: "null".
std::string format_float(double value);

}  // namespace quintava::json
