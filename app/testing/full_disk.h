#pragma once
// A folder on a disk that a test fills and frees again. Where this process may mount (root with the
// mount capability, as in this sandbox), the folder is a small tmpfs of its own, and filling it
// writes a filler file until the kernel answers "No space left on device": every write of the
// program then fails as it would on a real full disk. Where mounting is refused (a container
// without the capability), the platform's file writes are wrapped instead and answer the same
// error while the disk counts as full (an injected fault). `mounted()` tells which.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/platform.h"

namespace quintava::testing {

class FullDisk {
 public:
  // Makes `folder` (with its parents) and mounts a tmpfs of `bytes` on it when it can.
  explicit FullDisk(std::filesystem::path folder, std::size_t bytes = 1 << 20) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) {
      real_ = platform::current().files;
      injected_ = std::make_shared<FailingFiles>(real_, full_);
      platform::current().files = injected_;
    }
  }
  ~FullDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (injected_) platform::current().files = real_;
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool mounted() const { return mounted_; }

  // From now on every write into the folder fails with "No space left on device".
  void fill() {
    *full_ = true;
    if (!mounted_) return;
    const auto filler = folder_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // A last part of a page, should the size not be a whole number of blocks.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }

  // Space returns: writes succeed again.
  void free() {
    *full_ = false;
    if (mounted_) std::filesystem::remove(folder_ / "filler");
  }

 private:
  // The platform's files, but a full disk refuses every write.
  class FailingFiles final : public platform::Files {
   public:
    FailingFiles(std::shared_ptr<platform::Files> real, std::shared_ptr<std::atomic<bool>> full)
        : real_(std::move(real)), full_(std::move(full)) {}
    std::optional<std::string> make_folders(const std::filesystem::path& folder) override {
      return real_->make_folders(folder);
    }
    std::optional<std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                            std::string_view bytes) override {
      if (*full_) return no_space();
      return real_->replace_file(target, temp, bytes);
    }
    std::optional<std::string> put_in_place(const std::filesystem::path& written,
                                            const std::filesystem::path& target) override {
      if (*full_) return no_space();
      return real_->put_in_place(written, target);
    }
    int replace_file_while_failing(const char* target, const char* temp, std::string_view bytes) noexcept override {
      if (*full_) return ENOSPC;
      return real_->replace_file_while_failing(target, temp, bytes);
    }
    std::optional<std::string> keep_private(const std::filesystem::path& path) override {
      return real_->keep_private(path);
    }

   private:
    static std::string no_space() { return std::error_code(ENOSPC, std::generic_category()).message(); }
    std::shared_ptr<platform::Files> real_;
    std::shared_ptr<std::atomic<bool>> full_;
  };

  std::filesystem::path folder_;
  bool mounted_ = false;
  std::shared_ptr<std::atomic<bool>> full_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<platform::Files> real_;
  std::shared_ptr<platform::Files> injected_;
};

}  // namespace quintava::testing
