// The factory: the services of the chosen desktop. Every desktop starts from the virtual one's
// services and the machine's own (folders, files, credentials...); the Linux desktop then replaces
// those it has a real implementation of. The page host is the desktop's own: WebKitGTK windows on
// the Linux desktop, the loopback host with its control surface on the virtual one.
#include <atomic>

#include "platform/linux/desktop_page_host.h"
#include "platform/linux/linux_desktop.h"
#include "platform/platform.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/consent_store.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/embedded_icon.h"
#include "platform/virtual/posix_files.h"
#include "platform/virtual/posix_processor.h"
#include "platform/virtual/recording_launcher.h"
#include "platform/virtual/secret_service_credentials.h"
#include "platform/virtual/uname_os_version.h"
#include "platform/virtual/web_host.h"
#include "platform/virtual/xdg_folders.h"

namespace quintava::platform {

namespace {

std::atomic<Desktop> chosen{Desktop::virtual_desktop};
std::atomic<bool> built{false};

Platform make_platform(Desktop desktop) {
  Platform p;
  machine_desktop()->serve(p);
  p.audio = virt::make_virtual_audio();
  p.folders = std::make_shared<XdgFolders>();
  p.files = std::make_shared<PosixFiles>();
  p.processor = std::make_shared<PosixProcessor>();
  p.app_icon = std::make_shared<EmbeddedIcon>();
  p.credentials = std::make_shared<SecretServiceCredentials>();
  p.launcher = std::make_shared<RecordingLauncher>();
  p.os_version = std::make_shared<UnameOsVersion>();
  p.consent = std::make_shared<VirtualConsentStore>();
  if (desktop == Desktop::linux_desktop) lnx::serve_linux_desktop(p);
  return p;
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
  if (current_desktop() == Desktop::virtual_desktop) return start_virtual_page_host(std::move(setup), data_dir);
  return lnx::start_desktop_page_host(std::move(setup));
}

Platform& current() {
  static Platform platform = [] {
    built.store(true);
    return make_platform(chosen.load());
  }();
  return platform;
}

}  // namespace quintava::platform
