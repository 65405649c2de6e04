// The factory for this machine: the virtual desktop and the Linux services stand in for Windows.
#include "platform/platform.h"
#include "platform/virtual/audio_devices.h"

namespace quintava::platform {

namespace {
Platform make_platform() {
  Platform p;
  p.audio = virt::make_virtual_audio();
  return p;
}
}  // namespace

Platform& current() {
  static Platform platform = make_platform();
  return platform;
}

}  // namespace quintava::platform
