#pragma once
// The settings record that the settings page sends with `save_settings`, already parsed.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "records/settings.h"

namespace quintava {

// Reads `arguments[key]` as a whole record (object or array form, the same rules as
// settings.json). The error text reads "invalid args `<key>` for command `<command>`: <reason>".
json::ReadResult<Settings> settings_from_argument(std::string_view command, std::string_view key,
                                                  const nlohmann::json& arguments);

// True when both maps hold the same application names (exact bytes) with the same tones.
bool app_tones_equal(const AppTones& first, const AppTones& second);

}  // namespace quintava
