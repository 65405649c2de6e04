// The one function the Linux desktop's module exports for the program (../linux_module.h).
#include "platform/linux/desktop_page_host.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/session_probe.h"
#include "platform/linux_module.h"

extern "C" __attribute__((visibility("default"))) const quintava::platform::LinuxDesktopModule* quintava_linux_desktop() {
  using namespace quintava::platform;
  static const LinuxDesktopModule module = linux_desktop_table(
      lnx::probe_x_display, lnx::wayland_session, lnx::probe_sound_server, lnx::make_linux_platform,
      lnx::start_desktop_page_host);
  return &module;
}
