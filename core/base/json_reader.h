#pragma once
// Strict JSON reading for stored records. nlohmann's SAX parser checks the syntax (RFC 8259 only,
// UTF-8 strings, finite numbers); a tree of nodes checks the shape: each node takes one value for
// one target and fails at the first fault, so a known key given twice fails before its value is
// read and unknown keys are skipped without being built. The same nodes read an already parsed
// nlohmann value, for arguments that arrive parsed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace quintava::json {

// The outcome of one reading step: nothing when fine, else the description of the fault.
using Fault = std::optional<std::string>;

// A scalar JSON value. Integers are split by sign: `std::uint64_t` for zero and above,
// `std::int64_t` for negative values; integers beyond 64 bits arrive as `double`.
using Scalar = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string>;

// "null", "boolean `true`", "integer `3`", "floating point `1.5`", "string \"x\"".
std::string describe(const Scalar& value);
// "invalid type: <what>, expected <expected>"; `wrong_type` describes the scalar for <what>.
std::string invalid_type(std::string_view what, std::string_view expected);
std::string wrong_type(const Scalar& value, std::string_view expected);

// One value's reader. The reader calls `scalar`, or `open_object`/`open_array`, once for the value;
// inside an open container it calls `key` for each member (objects), `child` for the node that
// takes the next value, and `close` at the end. Nodes write straight into their targets.
class Node {
 public:
  virtual ~Node() = default;
  // What this node takes, for type errors: "a string", "struct Settings".
  virtual std::string expected() const = 0;
  virtual Fault scalar(Scalar& value) { return wrong_type(value, expected()); }
  virtual Fault open_object() { return invalid_type("map", expected()); }
  virtual Fault open_array() { return invalid_type("sequence", expected()); }
  virtual Fault key(std::string& key);
  // Sets `out` to the node for the next member value or element (owned by this node, valid until
  // the next call).
  virtual Fault child(Node*& out);
  virtual Fault close() { return std::nullopt; }
};

// A node that accepts any value and keeps nothing (unknown keys).
Node& skip_node();

// How deep arrays and objects may nest in any JSON the program reads: stored records, page calls,
// control requests, service replies. A deeper text is refused while it is read, before anything
// deeper is built, so no value the program holds is deep enough for a recursive copy, comparison
// or print of it to run a thread out of stack.
inline constexpr std::size_t max_depth = 128;

struct ReadOptions {
  // Arrays and objects nest at most this deep.
  std::size_t max_depth = json::max_depth;
};

// Reads one whole JSON text into `root`: only whitespace (space, tab, line feed, carriage return)
// may stand around the value; a byte-order mark fails. Syntax faults carry line and column.
Fault read_text(std::string_view text, Node& root, const ReadOptions& options = {});

// Reads an already parsed value into `root`, members in the value's own (key) order.
Fault read_value(const nlohmann::json& value, Node& root, const ReadOptions& options = {});

// Parses one whole JSON text into `out` (nlohmann's syntax rules) with arrays and objects nested
// at most `depth` deep; a deeper text fails with "nested more than N levels deep". On a fault
// `out` is null.
Fault parse_value(std::string_view text, nlohmann::json& out, std::size_t depth = max_depth);

}  // namespace quintava::json
