#include "platform/linux/linux_desktop.h"

#include "platform/linux/native_bar.h"
#include "platform/linux/own_keys.h"
#include "platform/linux/pulse_devices.h"
#include "platform/linux/pulse_microphone_users.h"
#include "platform/linux/web_engine.h"
#include "platform/linux/x_clipboard.h"
#include "platform/linux/x_foreground.h"
#include "platform/linux/x_key_output.h"
#include "platform/linux/x_keyboard.h"
#include "platform/linux/x_primary.h"

namespace quintava::platform::lnx {

Platform make_linux_platform(Platform machine) {
  prepare_web_rendering();  // while no thread of the program's reads the environment
  Platform platform = std::move(machine);
  serve_session_services(platform);
  // Drawn by the program itself, in the window the page host makes for it.
  platform.recording_bar = std::make_shared<NativeBar>();
  return platform;
}

void serve_session_services(Platform& platform) {
  // The keyboard knows the key output's sends for the program's own.
  auto own_keys = std::make_shared<OwnKeys>();
  platform.keyboard = std::make_shared<XKeyboard>(own_keys);
  platform.key_output = std::make_shared<XKeyOutput>(own_keys);
  platform.clipboard = std::make_shared<XClipboard>();
  platform.primary = std::make_shared<XPrimarySelection>();
  platform.foreground = std::make_shared<XForeground>();
  // Sound: one connection to the sound server for the program's life, made whenever the server
  // answers (now, or when it comes); its devices and streams, and who records from its microphones
  // (followed from here on, the program's start).
  auto sound_server = std::make_shared<PulseServer>();
  platform.audio = std::make_shared<PulseAudioSystem>(sound_server);
  platform.microphone_users = std::make_shared<PulseMicrophoneUsers>(sound_server);
  platform.launcher = nullptr;  // no installer is made for this desktop
}

}  // namespace quintava::platform::lnx
