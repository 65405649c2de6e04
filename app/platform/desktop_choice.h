#pragma once
// The choice of desktop at the program's start: a real Linux desktop session where one answers, else
// the virtual desktop. The variable QUINTAVA_PLATFORM ("linux" or "virtual") forces either, for tests
// and for a person who wants the virtual desktop on a machine that has a real one.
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
// is forced, from the probes of the X display and the sound server. An error text when the forced value
// is unknown or forces a Linux desktop that does not answer. On a Wayland session (`wayland`) the
// report of the Linux desktop says what the program's keys reach there.
std::variant<DesktopChoice, std::string> decide_desktop(const std::optional<std::string>& forced,
                                                        const SessionProbe& display, const SessionProbe& sound,
                                                        bool wayland = false);

// decide_desktop with this process's variable and the real probes.
std::variant<DesktopChoice, std::string> decide_desktop_at_start();

}  // namespace quintava::platform
