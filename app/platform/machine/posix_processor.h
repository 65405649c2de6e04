#pragma once
// The processor on Linux: cores from /sys, threads made with pthreads.
#include "platform/processor.h"

namespace quintava::platform {

class PosixProcessor final : public Processor {
 public:
  std::optional<unsigned> physical_core_count() const override;
  std::optional<std::string> run_thread_and_wait(std::size_t stack_bytes, const std::string& name,
                                                 const std::function<void()>& body) override;
};

}  // namespace quintava::platform
