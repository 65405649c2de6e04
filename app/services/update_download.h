#pragma once
// The download of an installer into a private folder (the user's alone) under a fixed file name,
// so nothing that the feed says chooses a local path, with a cap on its size. The BLAKE2b-512
// digest is taken as the bytes arrive, for the signature check.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "services/minisign.h"
#include "common/http_client.h"

namespace quintava {

inline constexpr std::string_view kInstallerFileName = "Quintava-setup.exe";

struct DownloadLimits {
  std::uint64_t max_bytes = 512ull << 20;
  // The whole transfer leaves room for a slow line.
  ExchangeLimits times{.stall = std::chrono::milliseconds{60'000}, .whole = std::chrono::milliseconds{30 * 60'000}};
};

struct DownloadedInstaller {
  std::filesystem::path file;
  Blake2b512Digest digest{};
};

// The folder of downloaded installers: the project folder's "data/updates" ("updates" in the
// current folder when there is none).
std::filesystem::path updates_folder();

// Makes `folder` (and its parents) and keeps it for the user alone: a folder of the user's is
// set to mode 0700; a symbolic link or a folder of another user is refused, and so is a folder
// below one that someone else could change (owned by another user, or writable by others without
// the sticky bit), since they could put another folder in its place. Answers the folder's path
// without symbolic links, which stays the same folder until the installer runs, or the error text.
std::variant<std::filesystem::path, std::string> prepare_private_folder(const std::filesystem::path& folder);

// Downloads `url` (status 200 only) into the private `folder` / kInstallerFileName, replacing what
// is there.
// A body beyond the cap, a stalled or broken transfer or a write error removes the file and gives
// the error text.
std::variant<DownloadedInstaller, std::string> download_installer(const std::string& url,
                                                                  const std::filesystem::path& folder,
                                                                  const DownloadLimits& limits);

}  // namespace quintava
