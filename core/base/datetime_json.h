#pragma once
// A UTC date-time stored as RFC 3339 text: read with any offset (converted to UTC, and held within
// the four-digit years so that it can be written back), written with "Z".
#include <memory>
#include <string>

#include "base/datetime.h"
#include "base/json_codec.h"

namespace quintava::json {

class UtcTimeNode final : public Node {
 public:
  explicit UtcTimeNode(UtcTime& out) : out_(out) {}
  std::string expected() const override { return "an RFC 3339 date-time"; }
  Fault scalar(Scalar& v) override {
    auto* s = std::get_if<std::string>(&v);
    if (!s) return wrong_type(v, expected());
    auto parsed = parse_rfc3339(*s);
    if (!parsed) return "invalid value: " + describe(v) + ", expected " + expected();
    out_ = within_four_digit_years(*parsed);
    return std::nullopt;
  }

 private:
  UtcTime& out_;
};

template <>
struct Codec<UtcTime> {
  static std::unique_ptr<Node> node(UtcTime& out) { return std::make_unique<UtcTimeNode>(out); }
  static void write(Writer& w, const UtcTime& v) { w.string(format_rfc3339(within_four_digit_years(v))); }
};

}  // namespace quintava::json
