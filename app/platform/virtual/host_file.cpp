/*
 * Turns the given JSON into indented text and hands it to the platform's file service, with a
 * temporary path beside the target, passing on any error.
 */
#include "platform/virtual/host_file.h"

#include <filesystem>

#include "platform/files.h"
#include "platform/platform.h"

namespace quintava::platform {

std::optional<std::string> write_host_file(const std::string& dir, const nlohmann::json& content) {
  auto target = std::filesystem::path(dir) / host_file_name;
  auto temp = target;
  temp += ".tmp";
  if (auto error = current().files->replace_file(target, temp, content.dump(2) + "\n"))
    return "cannot write " + target.string() + ": " + *error;
  return std::nullopt;
}

}  // namespace quintava::platform
