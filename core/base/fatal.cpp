#include "base/fatal.h"

namespace quintava {
namespace {

[[noreturn]] void raise(const std::string& message, std::source_location where) { throw FatalError(message, where); }

}  // namespace

// The exception leaves a noexcept function, so std::terminate runs with it still current and no
// handler on the way can swallow it.
void fatal_error(const std::string& message, std::source_location where) noexcept { raise(message, where); }

}  // namespace quintava
