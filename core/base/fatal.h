#pragma once
// The fatal-error path: for faults the program cannot handle (the operating system's random
// generator failing). The error ends the process through std::terminate with a `FatalError` as the
// current exception, so the installed terminate handler (the crash hook) can record its message
// and the place that raised it.
#include <source_location>
#include <stdexcept>
#include <string>

namespace quintava {

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// Ends the process with `message`; never returns and cannot be caught.
[[noreturn]] void fatal_error(const std::string& message,
                              std::source_location where = std::source_location::current()) noexcept;

}  // namespace quintava
