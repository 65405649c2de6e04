/*
 * Picks the settings record out of a command's parsed arguments, reading it over the defaults and
 * wrapping a failure in one error form, and compares tone maps.
 */
#include "records/settings_argument.h"

#include <nlohmann/json.hpp>

namespace quintava {

json::ReadResult<Settings> settings_from_argument(std::string_view command, std::string_view key,
                                                  const nlohmann::json& arguments) {
  auto fail = [&](const std::string& reason) {
    return json::ReadResult<Settings>{
        std::nullopt,
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason};
  };
  // Arguments that aren't an object count as lacking the key; a null under the key is found and
  // goes on to the reader.
  auto found = arguments.is_object() ? arguments.find(key) : arguments.end();
  if (!arguments.is_object() || found == arguments.end())
    return fail("command " + std::string(command) + " missing required key " + std::string(key));
  auto read = json::from_value<Settings>(*found, default_settings());
  if (!read) return fail(read.error);
  return read;
}

bool app_tones_equal(const AppTones& first, const AppTones& second) {
  // With equal sizes and unique keys, looking up one map's entries in the other is enough.
  if (first.size() != second.size()) return false;
  for (const auto& [app, tone] : first) {
    auto other = second.find(app);
    if (other == second.end() || other->second != tone) return false;
  }
  return true;
}

}  // namespace quintava
