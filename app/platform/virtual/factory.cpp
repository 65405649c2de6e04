// The factory for this machine: the virtual desktop and the Linux services stand in for Windows.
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
#include "platform/virtual/xdg_folders.h"

namespace quintava::platform {

namespace {
Platform make_platform() {
  // The desktop fills in the keyboard, key output, clipboard, foreground and clock; each remaining
  // service is an object of its own, set below.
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
  return p;
}
}  // namespace

Platform& current() {
  // Built on the first call and shared by all callers afterwards. Nothing that runs inside
  // make_platform(), service constructors included, may call current(): entering a static's
  // initialisation again from within it is undefined behaviour.
  static Platform platform = make_platform();
  return platform;
}

}  // namespace quintava::platform
