#pragma once
// A quick reader for the bar's states: a JSON object whose values are all plain scalars (strings
// without escapes or non-ASCII characters, numbers, true, false, null), read without the general
// parser, which costs several times as much at 30 states a second. Any other text, valid JSON or
// not, is left to the general parser.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quintava::platform::lnx {

using PlainMembers = std::vector<std::pair<std::string, nlohmann::json>>;

// The members of such an object in their order, as the general parser reads them; nothing for any
// other text.
std::optional<PlainMembers> read_plain_object(std::string_view text);

}  // namespace quintava::platform::lnx
