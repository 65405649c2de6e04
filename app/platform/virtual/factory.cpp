// The factory for this machine: the virtual desktop and the Linux services stand in for Windows.
#include "platform/platform.h"

namespace quintava::platform {

namespace {
Platform make_platform() {
  Platform p;
  return p;
}
}  // namespace

Platform& current() {
  static Platform platform = make_platform();
  return platform;
}

}  // namespace quintava::platform
