#pragma once
// The processor: how many cores it has, and threads whose stack size the caller chooses.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quintava::platform {

class Processor {
 public:
  virtual ~Processor() = default;
  // The number of physical processor cores, or nothing when the system does not tell.
  virtual std::optional<unsigned> physical_core_count() const = 0;
  // Runs `body` on a new thread named `name` with a stack of `stack_bytes` and waits until it ends.
  // The system's description of the failure when the thread cannot be made, else nothing.
  virtual std::optional<std::string> run_thread_and_wait(std::size_t stack_bytes, const std::string& name,
                                                         const std::function<void()>& body) = 0;
};

}  // namespace quintava::platform
