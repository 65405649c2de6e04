#include "base/fatal.h"

namespace quintava {
namespace {

[[noreturn]] void raise(const std::string& message) { throw FatalError(message); }

}  // namespace

// The exception leaves a noexcept function, so std::terminate runs with it still current and no
// handler on the way can swallow it.
void fatal_error(const std::string& message) noexcept { raise(message); }

}  // namespace quintava
