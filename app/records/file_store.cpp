#include "records/file_store.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/datetime.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace quintava {

FileRead read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return {FileRead::Status::Missing, {}};
  if (ec || std::filesystem::is_directory(status)) return {FileRead::Status::Failed, {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {FileRead::Status::Failed, {}};
  // Read straight into a string of the file's size (a large history is read at every page the
  // settings window asks for); what a writer added meanwhile is read after it.
  std::string bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size > 0) {
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), size);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    in.clear();  // empty, or no size to seek to (a pipe): read as it comes
  }
  if (in.bad()) return {FileRead::Status::Failed, {}};
  if (in) {
    std::ostringstream rest;
    rest << in.rdbuf();
    bytes += std::move(rest).str();
  }
  if (in.bad()) return {FileRead::Status::Failed, {}};
  return {FileRead::Status::Read, std::move(bytes)};
}

bool is_numbered_temporary(std::string_view name, std::string_view temp_name) {
  if (!name.starts_with(temp_name) || name.size() <= temp_name.size() || name[temp_name.size()] != '.') return false;
  const std::string_view numbers = name.substr(temp_name.size() + 1);
  const auto dash = numbers.find('-');
  if (dash == std::string_view::npos) return false;
  auto digits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(numbers.substr(0, dash)) && digits(numbers.substr(dash + 1));
}

std::optional<std::string> move_aside(const std::filesystem::path& path) {
  std::string stamp = format_rfc3339(UtcTime{utc_now().seconds, 0});
  std::replace(stamp.begin(), stamp.end(), ':', '-');  // no colons in file names on every system
  const std::string stem = path.filename().string() + "." + stamp;
  std::error_code ec;
  for (int n = 1;; ++n) {
    auto aside = path.parent_path() / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".bad");
    if (std::filesystem::exists(aside, ec) || ec) {
      if (ec) return ec.message();
      continue;
    }
    std::filesystem::rename(path, aside, ec);
    if (ec) return ec.message();
    return std::nullopt;
  }
}

std::optional<std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                        std::string_view bytes) {
  return platform::current().files->replace_file(target, temp, bytes);
}

}  // namespace quintava
