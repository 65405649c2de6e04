#pragma once
// How each stored type is read and written. A record type lists its fields once (key, member,
// whether it is required) in a `RecordShape`; reading (object or array form) and writing (all
// keys in the listed order) both follow that list. Enumerations are their texts. The codec of
// every field type must be declared before the shape that uses it is defined.
//
//   const json::RecordShape<Snippet>& snippet_shape() {
//     static const auto fields = std::array{json::field<&Snippet::trigger>("trigger", json::Required),
//                                           json::field<&Snippet::text>("text", json::Required)};
//     static const json::RecordShape<Snippet> shape{"Snippet", fields, 2};
//     return shape;
//   }
//   template <> struct json::Codec<Snippet> : json::RecordCodec<Snippet, &snippet_shape> {};
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace quintava::json {

// `node(T&)` gives a reader node for a target; `write(Writer&, const T&)` writes a value.
template <class T>
struct Codec;

// ---- Scalars -------------------------------------------------------------------------------

std::unique_ptr<Node> text_node(std::string& out);
std::unique_ptr<Node> bool_node(bool& out);
// Any JSON number; integers become floats.
std::unique_ptr<Node> float_node(double& out);
// A non-negative integer up to `max`, without fraction or exponent; `name` is "u64" or "u32".
std::unique_ptr<Node> unsigned_node(std::uint64_t& out, std::uint64_t max, std::string_view name);
// A string, or null for none.
std::unique_ptr<Node> optional_text_node(std::optional<std::string>& out);

template <>
struct Codec<std::string> {
  static std::unique_ptr<Node> node(std::string& out) { return text_node(out); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static std::unique_ptr<Node> node(bool& out) { return bool_node(out); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<double> {
  static std::unique_ptr<Node> node(double& out) { return float_node(out); }
  static void write(Writer& w, double v) { w.number(v); }
};

template <>
struct Codec<std::uint64_t> {
  static std::unique_ptr<Node> node(std::uint64_t& out) {
    return unsigned_node(out, std::numeric_limits<std::uint64_t>::max(), "u64");
  }
  static void write(Writer& w, std::uint64_t v) { w.number(v); }
};

std::unique_ptr<Node> u32_node(std::uint32_t& out);

template <>
struct Codec<std::uint32_t> {
  static std::unique_ptr<Node> node(std::uint32_t& out) { return u32_node(out); }
  static void write(Writer& w, std::uint32_t v) { w.number(static_cast<std::uint64_t>(v)); }
};

// Written as null when none.
template <>
struct Codec<std::optional<std::string>> {
  static std::unique_ptr<Node> node(std::optional<std::string>& out) { return optional_text_node(out); }
  static void write(Writer& w, const std::optional<std::string>& v) {
    if (v)
      w.string(*v);
    else
      w.null();
  }
};

// ---- Lists and maps ------------------------------------------------------------------------

template <class E>
class ListNode final : public Node {
 public:
  explicit ListNode(std::vector<E>& out) : out_(out) {}
  std::string expected() const override { return "a sequence"; }
  Fault open_array() override {
    out_.clear();
    return std::nullopt;
  }
  Fault child(Node*& out) override {
    out_.emplace_back();
    element_ = Codec<E>::node(out_.back());
    out = element_.get();
    return std::nullopt;
  }

 private:
  std::vector<E>& out_;
  std::unique_ptr<Node> element_;
};

template <class E>
struct Codec<std::vector<E>> {
  static std::unique_ptr<Node> node(std::vector<E>& out) { return std::make_unique<ListNode<E>>(out); }
  static void write(Writer& w, const std::vector<E>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<E>::write(w, e);
    w.end_array();
  }
};

// A JSON object of one value type; a key given twice keeps the later value.
template <class V>
class MapNode final : public Node {
 public:
  explicit MapNode(std::map<std::string, V>& out) : out_(out) {}
  std::string expected() const override { return "a map"; }
  Fault open_object() override {
    out_.clear();
    return std::nullopt;
  }
  Fault key(std::string& key) override {
    key_ = std::move(key);
    return std::nullopt;
  }
  Fault child(Node*& out) override {
    value_ = Codec<V>::node(out_[key_]);
    out = value_.get();
    return std::nullopt;
  }

 private:
  std::map<std::string, V>& out_;
  std::string key_;
  std::unique_ptr<Node> value_;
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static std::unique_ptr<Node> node(std::map<std::string, V>& out) { return std::make_unique<MapNode<V>>(out); }
  static void write(Writer& w, const std::map<std::string, V>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<V>::write(w, e);
    }
    w.end_object();
  }
};

// ---- Enumerations --------------------------------------------------------------------------

// Reads an enumeration given as one of `texts` (byte for byte), or as an object with exactly one
// member whose key is one of the texts and whose value is null. Sets the position in `texts`.
std::unique_ptr<Node> enum_index_node(std::size_t& out, std::span<const std::string_view> texts,
                                      std::string_view name);
// "unknown variant `x`, expected one of `a`, `b`".
std::string unknown_variant(std::string_view given, std::span<const std::string_view> texts);

// An enumeration whose values are 0..n-1 in the order of `texts`.
template <class E>
class EnumNode final : public Node {
 public:
  EnumNode(E& out, std::span<const std::string_view> texts, std::string_view name)
      : out_(out), inner_(enum_index_node(index_, texts, name)) {}
  std::string expected() const override { return inner_->expected(); }
  Fault scalar(Scalar& v) override { return store(inner_->scalar(v)); }
  Fault open_object() override { return inner_->open_object(); }
  Fault key(std::string& k) override { return inner_->key(k); }
  Fault child(Node*& out) override { return inner_->child(out); }
  Fault close() override { return store(inner_->close()); }

 private:
  Fault store(Fault f) {
    if (!f) out_ = static_cast<E>(index_);
    return f;
  }
  E& out_;
  std::size_t index_ = 0;
  std::unique_ptr<Node> inner_;
};

template <class E>
std::unique_ptr<Node> enum_node(E& out, std::span<const std::string_view> texts, std::string_view name) {
  return std::make_unique<EnumNode<E>>(out, texts, name);
}

// ---- Records -------------------------------------------------------------------------------

enum Presence { Optional, Required };

template <class T>
struct Field {
  std::string_view key;
  std::unique_ptr<Node> (*node)(T&);
  void (*write)(Writer&, const T&);
  Presence presence;
};

template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Owner = C;
  using Value = V;
};

// The field `key` stored in `Member`. A missing optional field keeps the target's value.
template <auto Member>
constexpr Field<typename MemberOf<decltype(Member)>::Owner> field(std::string_view key,
                                                                  Presence presence = Optional) {
  using Owner = typename MemberOf<decltype(Member)>::Owner;
  using Value = typename MemberOf<decltype(Member)>::Value;
  return {key, [](Owner& o) -> std::unique_ptr<Node> { return Codec<Value>::node(o.*Member); },
          [](Writer& w, const Owner& o) { Codec<Value>::write(w, o.*Member); }, presence};
}

template <class T>
struct RecordShape {
  // Named in type errors as "struct <name>".
  std::string_view name;
  // In declaration order: the key order of the written object and the value order of the array form.
  std::span<const Field<T>> fields;
  // The array form needs at least this many values.
  std::size_t array_min = 0;

  // The position of the field that `key` names (exact bytes), or nothing.
  std::optional<std::size_t> index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].key == key) return i;
    return std::nullopt;
  }
};

// Texts shared by every record node.
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view name, std::size_t min, std::size_t max);

// Object form: known keys at most once (a second one fails before its value is read), unknown
// keys skipped, required keys present. Array form: values in field order, at least `array_min`,
// at most one per field. Fields not given keep the target's value.
template <class T>
class RecordNode final : public Node {
 public:
  RecordNode(T& out, const RecordShape<T>& shape) : out_(out), shape_(shape) {}
  std::string expected() const override { return "struct " + std::string(shape_.name); }
  Fault open_object() override {
    object_ = true;
    seen_.assign(shape_.fields.size(), false);
    return std::nullopt;
  }
  Fault open_array() override {
    object_ = false;
    count_ = 0;
    return std::nullopt;
  }
  Fault key(std::string& key) override {
    current_ = shape_.index_of(key);
    if (!current_) return std::nullopt;
    if (seen_[*current_]) return duplicate_field(key);
    seen_[*current_] = true;
    return std::nullopt;
  }
  Fault child(Node*& out) override {
    if (object_ && !current_) {
      out = &skip_node();
      return std::nullopt;
    }
    if (!object_) {
      if (count_ == shape_.fields.size())
        return invalid_length(count_ + 1, shape_.name, shape_.array_min, shape_.fields.size());
      current_ = count_++;
    }
    member_ = shape_.fields[*current_].node(out_);
    out = member_.get();
    return std::nullopt;
  }
  Fault close() override {
    if (!object_) {
      if (count_ < shape_.array_min)
        return invalid_length(count_, shape_.name, shape_.array_min, shape_.fields.size());
      return std::nullopt;
    }
    for (std::size_t i = 0; i < shape_.fields.size(); ++i)
      if (shape_.fields[i].presence == Required && !seen_[i]) return missing_field(shape_.fields[i].key);
    return std::nullopt;
  }

 private:
  T& out_;
  const RecordShape<T>& shape_;
  bool object_ = true;
  std::vector<bool> seen_;
  std::optional<std::size_t> current_;
  std::size_t count_ = 0;
  std::unique_ptr<Node> member_;
};

template <class T>
void write_record(Writer& w, const T& value, const RecordShape<T>& shape) {
  w.begin_object();
  for (const auto& f : shape.fields) {
    w.key(f.key);
    f.write(w, value);
  }
  w.end_object();
}

// The codec of a record type whose shape `Shape()` gives.
template <class T, const RecordShape<T>& (*Shape)()>
struct RecordCodec {
  static std::unique_ptr<Node> node(T& out) { return std::make_unique<RecordNode<T>>(out, Shape()); }
  static void write(Writer& w, const T& v) { write_record(w, v, Shape()); }
};

// ---- Whole values --------------------------------------------------------------------------

template <class T>
struct ReadResult {
  std::optional<T> value;  // set on success
  std::string error;       // the first fault otherwise
  explicit operator bool() const { return value.has_value(); }
};

// Reads one whole JSON text as a T, starting from `initial` (fields not given keep its values).
template <class T>
ReadResult<T> parse(std::string_view text, T initial = T{}, const ReadOptions& options = {}) {
  auto node = Codec<T>::node(initial);
  if (Fault f = read_text(text, *node, options)) return {std::nullopt, std::move(*f)};
  node.reset();
  return {std::move(initial), {}};
}

// Reads an already parsed value as a T, starting from `initial`.
template <class T>
ReadResult<T> from_value(const nlohmann::json& value, T initial = T{}, const ReadOptions& options = {}) {
  auto node = Codec<T>::node(initial);
  if (Fault f = read_value(value, *node, options)) return {std::nullopt, std::move(*f)};
  node.reset();
  return {std::move(initial), {}};
}

template <class T>
std::string serialize(const T& value, Layout layout = Layout::Compact) {
  Writer w(layout);
  Codec<T>::write(w, value);
  return w.take();
}

}  // namespace quintava::json
