/*
 * Asks the kernel for its name and release on each call; a failed uname gives nullopt.
 */
#include "platform/machine/kernel_version.h"

#include <sys/utsname.h>

namespace quintava::platform {

std::optional<std::string> KernelVersion::version_report() {
  utsname name{};
  if (::uname(&name) != 0) return std::nullopt;
  return std::string("\r\n") + name.sysname + " [Version " + name.release + "]\r\n";
}

}  // namespace quintava::platform
