#include "platform/virtual/virtual_platform.h"

#include "platform/virtual/audio_devices.h"
#include "platform/virtual/consent_store.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/page_bar.h"
#include "platform/virtual/recording_launcher.h"

namespace quintava::platform::virt {

Platform make_virtual_platform(Platform machine) {
  Platform platform = std::move(machine);
  machine_desktop()->serve(platform);  // keyboard, key output, clipboard, focused window, clock
  platform.audio = make_virtual_audio();
  platform.microphone_users = std::make_shared<VirtualConsentStore>();
  platform.launcher = std::make_shared<RecordingLauncher>();
  platform.recording_bar = std::make_shared<PageBar>();  // its page, in the page host's window
  return platform;
}

}  // namespace quintava::platform::virt
