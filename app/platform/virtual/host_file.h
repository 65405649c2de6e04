#pragma once
// The file through which the user's own tools find the running host: its port, the page addresses
// with their tokens and the control token. Readable and writable only by the user.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quintava::platform {

inline constexpr const char* host_file_name = "page-host.json";

// Writes `content` to host_file_name in `dir` (made when missing) through the durable write, for
// the user alone (mode 0600, never through a link). Answers an error text, or nothing on success.
std::optional<std::string> write_host_file(const std::string& dir, const nlohmann::json& content);

}  // namespace quintava::platform
