#pragma once
// The choice of desktop at the program's start: the Linux desktop whenever an X display answers
// (whatever the sound server does: the desktop joins it when it comes), else the virtual desktop.
// The variable QUINTAVA_PLATFORM ("linux" or "virtual") forces either, for tests and for a person who
// wants the virtual desktop on a machine that has a real one.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/platform.h"

namespace quintava::platform {

// The desktop to run on and a line that says which and why, for standard error.
struct DesktopChoice {
  Desktop desktop = Desktop::virtual_desktop;
  std::string report;
};

// Why a desktop session's service does not answer; nothing when it answers.
using SessionProbe = std::function<std::optional<std::string>()>;

// Decides from the forced value (the variable's text, or nothing when it is not set) and, when nothing
// is forced, from the probe of the X display. An error text when the forced value is unknown or forces
// a Linux desktop whose display does not answer. The sound server's probe is asked only once the
// Linux desktop is chosen, and only for the report: a server that does not answer yet is joined when
// it comes. On a Wayland session (`wayland`) the report of the Linux desktop says what the program's
// keys reach there. `unloadable` is why the Linux desktop's module was refused, if it was: the
// Linux desktop then cannot run, whatever the display does, and the display is not asked.
std::variant<DesktopChoice, std::string> decide_desktop(const std::optional<std::string>& forced,
                                                        const SessionProbe& display, const SessionProbe& sound,
                                                        bool wayland = false,
                                                        const std::optional<std::string>& unloadable = std::nullopt);

// A display probe that, when the session says it has an X display (`promised`: an X11 session, or a
// Wayland one with Xwayland's DISPLAY), asks again every `pause` for up to `patience` while the
// display does not answer yet (an Xwayland started on demand, a login that starts programs before
// its display takes them); otherwise it asks once.
SessionProbe patient_display(SessionProbe display, bool promised, std::chrono::milliseconds patience,
                             std::chrono::milliseconds pause);

// decide_desktop with this process's variable and the real probes.
std::variant<DesktopChoice, std::string> decide_desktop_at_start();

}  // namespace quintava::platform
