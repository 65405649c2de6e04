#include "platform/linux/thread_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace quintava::platform::lnx {

ThreadWake::ThreadWake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ThreadWake::~ThreadWake() {
  if (fd_ >= 0) ::close(fd_);
}

void ThreadWake::signal() {
  const std::uint64_t one = 1;
  // A full counter fails the write: the thread is awake anyway.
  [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

void ThreadWake::drain() {
  std::uint64_t count = 0;
  // Nothing to take fails the read.
  [[maybe_unused]] const auto taken = ::read(fd_, &count, sizeof count);
}

}  // namespace quintava::platform::lnx
