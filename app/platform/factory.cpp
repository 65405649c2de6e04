// The factory: the services of the chosen desktop, each built whole by its desktop's builder (the
// Linux desktop's in its module, linux_module.h; the virtual one's in virtual/) on the machine's own
// services (machine/), and that desktop's page host: WebKitGTK windows on the Linux desktop, the
// loopback host with its control surface on the virtual one.
#include <atomic>

#include "platform/linux_module.h"
#include "platform/machine/machine_services.h"
#include "platform/platform.h"
#include "platform/virtual/virtual_platform.h"
#include "platform/virtual/web_host.h"

namespace quintava::platform {

namespace {

std::atomic<Desktop> chosen{Desktop::virtual_desktop};
std::atomic<bool> built{false};

// The Linux desktop is chosen only once its module has answered the desktop choice's probes.
const LinuxDesktopModule& linux_desktop() { return *std::get<const LinuxDesktopModule*>(linux_desktop_module()); }

// The machine's own services are the program's, built here once and given to the desktop's builder.
Platform make_platform(Desktop desktop) {
  if (desktop == Desktop::linux_desktop) return linux_desktop().make_platform(machine_platform());
  return virt::make_virtual_platform(machine_platform());
}

}  // namespace

bool choose_desktop(Desktop desktop) {
  if (built.load()) return false;
  chosen.store(desktop);
  return true;
}

Desktop current_desktop() { return chosen.load(); }

std::variant<std::shared_ptr<PageHost>, std::string> start_page_host(PageHostSetup setup,
                                                                     const std::string& data_dir) {
  if (!setup.recording_bar) setup.recording_bar = current().recording_bar;
  if (current_desktop() == Desktop::virtual_desktop) return start_virtual_page_host(std::move(setup), data_dir);
  return linux_desktop().start_page_host(std::move(setup));
}

Platform& current() {
  static Platform platform = [] {
    built.store(true);
    return make_platform(chosen.load());
  }();
  return platform;
}

}  // namespace quintava::platform
