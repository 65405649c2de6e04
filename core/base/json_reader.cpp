/*
 * Drives a tree of nodes from JSON text or from an already built nlohmann value, and builds a
 * nlohmann value from text under a nesting limit. Both routes into the nodes share Driver:
 * read_text hands it to nlohmann's SAX parser, while read_value lets replay walk the value and
 * call the same handlers. Driver stacks the open containers, asks the innermost one for the node
 * of the next value and keeps the first fault. A handler that returns false ends the run, so the
 * fault is taken from the driver afterwards. parse_value uses no nodes and forwards the events to
 * a DOM builder.
 */
#include "base/json_reader.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quintava::json {

namespace {

std::string shortest(double value) {
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::string(buf, end);
}

// "trailing characters at line L, column C" for the byte at `pos`.
std::string trailing_characters(std::string_view text, std::size_t pos) {
  std::string_view before = text.substr(0, pos);
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  auto line = 1 + std::count(before.begin(), before.end(), '\n');
  return "trailing characters at line " + std::to_string(line) + ", column " + std::to_string(pos - line_start + 1);
}

// Absorbs a value of any depth by naming itself as the node for each child. It has no state, so
// one instance can sit on the driver's stack several times at once.
class SkipNode final : public Node {
 public:
  std::string expected() const override { return "any value"; }
  Fault scalar(Scalar&) override { return std::nullopt; }
  Fault open_object() override { return std::nullopt; }
  Fault open_array() override { return std::nullopt; }
  Fault key(std::string&) override { return std::nullopt; }
  Fault child(Node*& out) override {
    out = this;
    return std::nullopt;
  }
};

// Feeds SAX events to the node tree and keeps the first fault.
class Driver final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Driver(Node& root, const ReadOptions& options) : root_(root), options_(options) {}

  Fault take_fault() { return std::move(fault_); }

  bool null() override { return put(Scalar{nullptr}); }
  bool boolean(bool v) override { return put(Scalar{v}); }
  // nlohmann reports only texts with a minus sign here; "-0" is the float negative zero.
  bool number_integer(number_integer_t v) override {
    if (v == 0) return put(Scalar{-0.0});
    return v > 0 ? put(Scalar{static_cast<std::uint64_t>(v)}) : put(Scalar{static_cast<std::int64_t>(v)});
  }
  bool number_unsigned(number_unsigned_t v) override { return put(Scalar{static_cast<std::uint64_t>(v)}); }
  bool number_float(number_float_t v, const string_t&) override { return put(Scalar{static_cast<double>(v)}); }
  bool string(string_t& v) override { return put(Scalar{std::move(v)}); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(&Node::open_object); }
  bool start_array(std::size_t) override { return open(&Node::open_array); }
  // Keys come only inside an object, so the stack is not empty here.
  bool key(string_t& k) override { return ok(open_.back()->key(k)); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    std::string_view what = ex.what();
    if (auto pos = what.find("] "); what.starts_with("[json.exception.") && pos != what.npos) what.remove_prefix(pos + 2);
    return fail(std::string(what));
  }

 private:
  bool ok(Fault f) {
    if (!f) return true;
    return fail(std::move(*f));
  }
  // The first fault wins; the false result travels back through the handler and stops the parser
  // or replay.
  bool fail(std::string text) {
    if (!fault_) fault_ = std::move(text);
    return false;
  }
  // Picks the node for the next value: the root at top level, otherwise the child named by the
  // innermost open container. The root takes one value, and a second one at top level is a fault.
  bool target(Node*& out) {
    if (open_.empty()) {
      if (root_used_) return fail("trailing characters");
      root_used_ = true;
      out = &root_;
      return true;
    }
    return ok(open_.back()->child(out));
  }
  bool put(Scalar value) {
    Node* node = nullptr;
    return target(node) && ok(node->scalar(value));
  }
  bool open(Fault (Node::*opener)()) {
    Node* node = nullptr;
    if (!target(node)) return false;
    // Checked before the opener, so a refused container leaves its target uncleared. With
    // max_depth 2, "[[" fills the stack to 2 and a third "[" fails, while a scalar at that depth
    // still passes.
    if (open_.size() >= options_.max_depth) return fail("recursion limit exceeded");
    if (!ok((node->*opener)())) return false;
    open_.push_back(node);
    return true;
  }
  bool close() {
    Node* node = open_.back();
    // Popped first, so the parent is innermost again. The node's own close can still fail, for
    // instance on a missing required field.
    open_.pop_back();
    return ok(node->close());
  }

  Node& root_;
  const ReadOptions& options_;
  // Innermost container last. The pointers own nothing: a child belongs to its parent, which is
  // not asked for another child until this one is closed.
  std::vector<Node*> open_;
  bool root_used_ = false;
  Fault fault_;
};

// nlohmann's own DOM builder behind a depth check: the parse stops at the first container that
// would nest too deep, before it is built.
class DepthLimitedDom {
 public:
  using json = nlohmann::json;
  DepthLimitedDom(json& root, std::size_t depth) : dom_(root, /*allow_exceptions=*/false), depth_(depth) {}

  Fault take_fault() { return std::move(fault_); }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& text) { return dom_.number_float(v, text); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  // The depth check must come first, since the short circuit keeps the DOM builder from creating
  // the refused container.
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --open_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --open_;
    return dom_.end_array();
  }
  // Kept here instead of being forwarded to dom_, so that parse_value can return the text as its
  // fault.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (auto pos = what.find("] "); what.starts_with("[json.exception.") && pos != what.npos) what.remove_prefix(pos + 2);
    if (!fault_) fault_ = std::string(what);
    return false;
  }

 private:
  // With depth 2 the third open container raises open_ to 3 and is refused. The count is not
  // lowered again, as the false result ends the parse.
  bool deeper() {
    if (++open_ <= depth_) return true;
    fault_ = "nested more than " + std::to_string(depth_) + " levels deep";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_;
  std::size_t open_ = 0;
  Fault fault_;
};

// Replays a parsed value as SAX events; stops at the first refusal.
bool replay(const nlohmann::json& v, Driver& d) {
  using T = nlohmann::json::value_t;
  // Recurses once per nesting level. The driver's depth check bounds this too, because a refused
  // start_array or start_object returns before any element is visited.
  switch (v.type()) {
    case T::null: return d.null();
    case T::boolean: return d.boolean(v.get<bool>());
    case T::number_integer: {
      auto i = v.get<std::int64_t>();
      // A signed value may still be zero or above. It goes in as unsigned, since number_integer
      // would turn 0 into -0.0.
      return i >= 0 ? d.number_unsigned(static_cast<std::uint64_t>(i)) : d.number_integer(i);
    }
    case T::number_unsigned: return d.number_unsigned(v.get<std::uint64_t>());
    case T::number_float: return d.number_float(v.get<double>(), {});
    case T::string: {
      // A copy, because the handler moves the string out and the source value must stay intact.
      std::string s = v.get<std::string>();
      return d.string(s);
    }
    case T::array:
      if (!d.start_array(v.size())) return false;
      for (const auto& e : v)
        if (!replay(e, d)) return false;
      return d.end_array();
    case T::object:
      if (!d.start_object(v.size())) return false;
      // Keys in a nlohmann object are unique, so a node's duplicate check cannot fire on this
      // route.
      for (const auto& [k, e] : v.items()) {
        std::string key = k;
        if (!d.key(key) || !replay(e, d)) return false;
      }
      return d.end_object();
    case T::binary:
    case T::discarded: {
      // Neither kind has a JSON form; the empty binary only serves to reach the handler that
      // records the fault.
      nlohmann::json::binary_t b;
      return d.binary(b);
    }
  }
  return false;
}

}  // namespace

std::string describe(const Scalar& value) {
  struct Describe {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
    std::string operator()(std::int64_t i) const { return "integer `" + std::to_string(i) + "`"; }
    std::string operator()(std::uint64_t u) const { return "integer `" + std::to_string(u) + "`"; }
    std::string operator()(double d) const { return "floating point `" + shortest(d) + "`"; }
    // dump() adds the quotes and escapes, so a line feed in the string shows as \n and the message
    // stays on one line.
    std::string operator()(const std::string& s) const { return "string " + nlohmann::json(s).dump(); }
  };
  return std::visit(Describe{}, value);
}

std::string invalid_type(std::string_view what, std::string_view expected) {
  return "invalid type: " + std::string(what) + ", expected " + std::string(expected);
}

std::string wrong_type(const Scalar& value, std::string_view expected) {
  return invalid_type(describe(value), expected);
}

// Reached by a node that accepts an opened container without overriding this method.
Fault Node::key(std::string&) { return "unexpected key in " + expected(); }

Fault Node::child(Node*&) { return "unexpected value in " + expected(); }

Node& skip_node() {
  static SkipNode node;
  return node;
}

Fault read_text(std::string_view text, Node& root, const ReadOptions& options) {
  // nlohmann skips a leading byte-order mark; a stored record must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return "byte-order mark before the value at line 1, column 1";
  // Nodes write into their targets during the parse, so after a fault the targets may be partly
  // filled and should be discarded.
  Driver driver(root, options);
  bool done = nlohmann::json::sax_parse(text.begin(), text.end(), &driver, nlohmann::json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
  // The driver's fault is more exact than the bare false of sax_parse, which gets the generic text
  // only when no fault was recorded.
  if (auto f = driver.take_fault()) return f;
  if (!done) return "unreadable JSON";
  // nlohmann takes a NUL byte for the end of the input; no JSON text holds one, so a value that
  // it accepted before a NUL still has characters after it.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) return trailing_characters(text, nul);
  return std::nullopt;
}

Fault parse_value(std::string_view text, nlohmann::json& out, std::size_t depth) {
  out = nullptr;
  DepthLimitedDom dom(out, depth);
  const bool done = nlohmann::json::sax_parse(text.begin(), text.end(), &dom, nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
  Fault fault = dom.take_fault();
  if (!fault && !done) fault = "unreadable JSON";
  // nlohmann takes a NUL byte for the end of the input; no JSON text holds one.
  if (!fault)
    if (auto nul = text.find('\0'); nul != std::string_view::npos) fault = trailing_characters(text, nul);
  // The builder may have left a partial value in `out`, and a NUL fault is found only after a
  // complete one was built.
  if (fault) out = nullptr;
  return fault;
}

Fault read_value(const nlohmann::json& value, Node& root, const ReadOptions& options) {
  Driver driver(root, options);
  if (replay(value, driver)) return std::nullopt;
  if (auto f = driver.take_fault()) return f;
  return "unreadable value";
}

}  // namespace quintava::json
