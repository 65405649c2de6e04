// The factory for this machine: the virtual desktop and the Linux services stand in for Windows.
#include "platform/platform.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/desktop.h"

namespace quintava::platform {

namespace {
Platform make_platform() {
  Platform p;
  auto desktop = machine_desktop();
  p.keyboard = desktop->keyboard();
  p.key_output = desktop->key_output();
  p.clipboard = desktop->clipboard();
  p.foreground = desktop->foreground();
  p.clock = desktop->clock();
  p.audio = virt::make_virtual_audio();
  return p;
}
}  // namespace

Platform& current() {
  static Platform platform = make_platform();
  return platform;
}

}  // namespace quintava::platform
