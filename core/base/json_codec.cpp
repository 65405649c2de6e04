/*
 * Turns single JSON values into C++ ones and words the faults for values that do not fit. Each
 * factory wraps a caller's variable in a node that keeps a reference to it, so the variable must
 * outlive the node. The value then arrives through `scalar`, which checks its type, writes the
 * variable and returns an empty fault, or returns a message and leaves the variable as it was.
 * Enumerations also come as objects and go through `open_object`, `key`, `child` and `close`.
 */
#include "base/json_codec.h"

namespace quintava::json {

namespace {

class TextNode final : public Node {
 public:
  explicit TextNode(std::string& out) : out_(out) {}
  std::string expected() const override { return "a string"; }
  Fault scalar(Scalar& v) override {
    auto* s = std::get_if<std::string>(&v);
    if (!s) return wrong_type(v, expected());
    // Moved, not copied: the caller's scalar no longer holds its text after a success.
    out_ = std::move(*s);
    return std::nullopt;
  }

 private:
  std::string& out_;
};

class BoolNode final : public Node {
 public:
  explicit BoolNode(bool& out) : out_(out) {}
  std::string expected() const override { return "a boolean"; }
  Fault scalar(Scalar& v) override {
    auto* b = std::get_if<bool>(&v);
    if (!b) return wrong_type(v, expected());
    out_ = *b;
    return std::nullopt;
  }

 private:
  bool& out_;
};

// Takes integers as well as doubles, so 3 is read as 3.0. Integers beyond 2^53 may be rounded to
// the nearest double.
class FloatNode final : public Node {
 public:
  explicit FloatNode(double& out) : out_(out) {}
  std::string expected() const override { return "f64"; }
  Fault scalar(Scalar& v) override {
    if (auto* d = std::get_if<double>(&v))
      out_ = *d;
    else if (auto* u = std::get_if<std::uint64_t>(&v))
      out_ = static_cast<double>(*u);
    else if (auto* i = std::get_if<std::int64_t>(&v))
      out_ = static_cast<double>(*i);
    else
      return wrong_type(v, expected());
    return std::nullopt;
  }

 private:
  double& out_;
};

// `max` itself is still allowed. `name` is kept as a view for the messages, so its characters must
// outlive the node.
class UnsignedNode final : public Node {
 public:
  UnsignedNode(std::uint64_t& out, std::uint64_t max, std::string_view name) : out_(out), max_(max), name_(name) {}
  std::string expected() const override { return std::string(name_); }
  Fault scalar(Scalar& v) override {
    auto* u = std::get_if<std::uint64_t>(&v);
    if (u && *u <= max_) {
      out_ = *u;
      return std::nullopt;
    }
    // A number above `max`, or one held as a signed integer, has the right kind but the wrong
    // value, so the message quotes it. Doubles and other kinds are reported as a wrong type.
    if (u || std::holds_alternative<std::int64_t>(v)) return "invalid value: " + describe(v) + ", expected " + expected();
    return wrong_type(v, expected());
  }

 private:
  std::uint64_t& out_;
  std::uint64_t max_;
  std::string_view name_;
};

// Leaves the range check to an UnsignedNode that writes into `value_`, and narrows only after it
// succeeds: 4294967296 is refused there and never cut to 0.
class U32Node final : public Node {
 public:
  explicit U32Node(std::uint32_t& out) : out_(out), inner_(value_, 0xFFFFFFFFu, "u32") {}
  std::string expected() const override { return inner_.expected(); }
  Fault scalar(Scalar& v) override {
    Fault f = inner_.scalar(v);
    if (!f) out_ = static_cast<std::uint32_t>(value_);
    return f;
  }

 private:
  std::uint32_t& out_;
  std::uint64_t value_ = 0;
  // Refers to `value_` in this same object, so the node must stay where it was built.
  UnsignedNode inner_;
};

class OptionalTextNode final : public Node {
 public:
  explicit OptionalTextNode(std::optional<std::string>& out) : out_(out) {}
  std::string expected() const override { return "a string"; }
  Fault scalar(Scalar& v) override {
    // Null clears the target, so a value it held before does not survive.
    if (std::holds_alternative<std::nullptr_t>(v)) {
      out_.reset();
      return std::nullopt;
    }
    auto* s = std::get_if<std::string>(&v);
    if (!s) return wrong_type(v, expected());
    out_ = std::move(*s);
    return std::nullopt;
  }

 private:
  std::optional<std::string>& out_;
};

// The value of the one-member object form of an enumeration: null only.
class UnitNode final : public Node {
 public:
  std::string expected() const override { return "unit variant"; }
  Fault scalar(Scalar& v) override {
    if (std::holds_alternative<std::nullptr_t>(v)) return std::nullopt;
    return wrong_type(v, expected());
  }
};

// Gives the position of a name in `texts`, from either "name" or {"name": null}. In the object
// form the key carries the choice and its value has to be null.
class EnumIndexNode final : public Node {
 public:
  EnumIndexNode(std::size_t& out, std::span<const std::string_view> texts, std::string_view name)
      : out_(out), texts_(texts), name_(name) {}
  std::string expected() const override { return "enum " + std::string(name_); }
  Fault scalar(Scalar& v) override {
    auto* s = std::get_if<std::string>(&v);
    if (!s) return wrong_type(v, expected());
    return pick(*s);
  }
  Fault open_object() override { return std::nullopt; }
  Fault key(std::string& key) override {
    // Counts each key before judging it. A second key is a fault even when it repeats the first,
    // though `out_` already holds the first key's index by then.
    if (keys_++ > 0) return single_key();
    return pick(key);
  }
  Fault child(Node*& out) override {
    // Lends out a member, so the pointer is valid only as long as this node.
    out = &unit_;
    return std::nullopt;
  }
  // Catches the empty object, which never reaches `key` and would otherwise leave `out_` unset
  // without a fault.
  Fault close() override { return keys_ == 1 ? std::nullopt : single_key(); }

 private:
  static Fault single_key() { return "invalid value: map, expected map with a single key"; }
  Fault pick(std::string_view text) {
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      // Names must match exactly, including case; if a name is listed twice, the first position
      // counts.
      if (texts_[i] == text) {
        out_ = i;
        return std::nullopt;
      }
    }
    return unknown_variant(text, texts_);
  }

  std::size_t& out_;
  std::span<const std::string_view> texts_;
  std::string_view name_;
  std::size_t keys_ = 0;
  UnitNode unit_;
};

}  // namespace

std::unique_ptr<Node> text_node(std::string& out) { return std::make_unique<TextNode>(out); }
std::unique_ptr<Node> bool_node(bool& out) { return std::make_unique<BoolNode>(out); }
std::unique_ptr<Node> float_node(double& out) { return std::make_unique<FloatNode>(out); }
std::unique_ptr<Node> unsigned_node(std::uint64_t& out, std::uint64_t max, std::string_view name) {
  return std::make_unique<UnsignedNode>(out, max, name);
}
std::unique_ptr<Node> u32_node(std::uint32_t& out) { return std::make_unique<U32Node>(out); }
std::unique_ptr<Node> optional_text_node(std::optional<std::string>& out) {
  return std::make_unique<OptionalTextNode>(out);
}

std::unique_ptr<Node> enum_index_node(std::size_t& out, std::span<const std::string_view> texts,
                                      std::string_view name) {
  return std::make_unique<EnumIndexNode>(out, texts, name);
}

// Lists the names in their given order: "c" against "a" and "b" ends in "expected one of `a`,
// `b`".
std::string unknown_variant(std::string_view given, std::span<const std::string_view> texts) {
  std::string out = "unknown variant `" + std::string(given) + "`, expected one of ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(texts[i]) + "`";
  }
  return out;
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// Expects a `length` outside `min` to `max` and names the bound it broke: 1 with bounds 2 and 4
// gives "at least 2", 5 gives "at most 4". Equal bounds give the bare number.
std::string invalid_length(std::size_t length, std::string_view name, std::size_t min, std::size_t max) {
  std::string expected = "struct " + std::string(name) + " with ";
  if (min != max) expected += length < min ? "at least " : "at most ";
  std::size_t bound = length < min ? min : max;
  return "invalid length " + std::to_string(length) + ", expected " + expected + std::to_string(bound) + " elements";
}

}  // namespace quintava::json
