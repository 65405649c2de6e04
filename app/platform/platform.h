#pragma once
// The platform layer: one narrow interface per platform service (one header each in this folder).
// Application code talks only to these interfaces; their implementations (machine/ for the machine's
// own services, linux/ and virtual/ for the desktops) are never included by application code.
#include <memory>

namespace quintava::platform {

class AppIcon;
class Folders;
class Files;
class Processor;
class Credentials;
class Keyboard;
class KeyOutput;
class Clipboard;
class PrimarySelection;
class ForegroundWindow;
class AudioSystem;
class Clock;
class PageHost;
class Launcher;
class OsVersion;
class MicrophoneUsers;
class RecordingBar;

// Every service of the chosen desktop. A member stays null when the desktop lacks the service (the
// Linux desktop has no installer launcher) and the page host until start-up starts it.
struct Platform {
  std::shared_ptr<Folders> folders;
  std::shared_ptr<Files> files;
  std::shared_ptr<Processor> processor;
  std::shared_ptr<AppIcon> app_icon;
  std::shared_ptr<Credentials> credentials;
  std::shared_ptr<Keyboard> keyboard;
  std::shared_ptr<KeyOutput> key_output;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<PrimarySelection> primary;  // X's primary selection; absent where the desktop has none
  std::shared_ptr<ForegroundWindow> foreground;
  std::shared_ptr<AudioSystem> audio;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Launcher> launcher;
  std::shared_ptr<OsVersion> os_version;
  std::shared_ptr<PageHost> page_host;  // set by start-up once the host listens (start_page_host)
  std::shared_ptr<MicrophoneUsers> microphone_users;  // who uses the microphone
  std::shared_ptr<RecordingBar> recording_bar;  // the recording bar, shown in the page host's window for it
};

// The desktop whose services the platform serves: the virtual one (in-process, driven by tests and the
// control surface) or a real Linux desktop session (app/platform/linux/).
enum class Desktop { virtual_desktop, linux_desktop };

// Chooses the desktop that current() builds its services for. Takes effect only before the first
// call of current(); answers false once the platform is built. Without a choice, the virtual desktop.
bool choose_desktop(Desktop desktop);
// The desktop whose services current() serves.
Desktop current_desktop();

// The process-wide platform: built on first use by the factory for the chosen desktop. Tests may
// replace single services through it before the code under test runs.
Platform& current();

}  // namespace quintava::platform
