#pragma once
// The fatal-error path: for faults the program cannot handle (the operating system's random
// generator failing). The error ends the process through std::terminate with a `FatalError` as the
// current exception, so the installed terminate handler (the crash hook) can record its message.
#include <stdexcept>
#include <string>

namespace quintava {

class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ends the process with `message`; never returns and cannot be caught.
[[noreturn]] void fatal_error(const std::string& message) noexcept;

}  // namespace quintava
