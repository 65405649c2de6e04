/*
 * Chooses between the Linux desktop and the virtual one at start, and words the report that goes
 * with the choice. The start function gathers the environment, loads the desktop module and wraps
 * its probes; the decision itself works only on what it is handed and calls a probe only when the
 * answer depends on it. A display fault leads to the virtual desktop or, when Linux was forced, to
 * an error text; a sound fault only adds a line to the report.
 */
#include "platform/desktop_choice.h"

#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/linux_module.h"

namespace quintava::platform {

namespace {

using namespace std::chrono_literals;

// The start's look at the sound server, for its line only: short, so that a machine whose server
// comes later starts without waiting for it.
constexpr auto sound_server_glance = 300ms;
// How long a display that the session promises may take to answer.
constexpr auto display_patience = 10s;
constexpr auto display_pause = 250ms;

DesktopChoice linux_choice(bool wayland, const std::optional<std::string>& sound_fault) {
  DesktopChoice choice{Desktop::linux_desktop, "Quintava runs on the Linux desktop (the X display answers)."};
  if (sound_fault) {
    choice.report += "\nNo sound server answers yet (" + *sound_fault +
                     "): Quintava joins it when it comes; until then the talk keys say so.";
  }
  if (wayland) {
    choice.report +=
        "\nThis is a Wayland session: the talk keys and the paste reach only applications that run through "
        "Xwayland; for any other the text stays on the clipboard, to paste with Ctrl+V.";
  }
  return choice;
}

DesktopChoice virtual_choice(const std::string& why) {
  return {Desktop::virtual_desktop, "Quintava runs on the virtual desktop: " + why + "."};
}

// An unset variable and an empty one read the same here.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::variant<DesktopChoice, std::string> decide_desktop(const std::optional<std::string>& forced,
                                                        const SessionProbe& display, const SessionProbe& sound,
                                                        bool wayland, const std::optional<std::string>& unloadable) {
  if (forced && *forced == "virtual") return virtual_choice("QUINTAVA_PLATFORM is \"virtual\"");
  // A variable that is set but empty also ends here, as it is neither of the two names.
  if (forced && *forced != "linux")
    return "QUINTAVA_PLATFORM must be \"linux\" or \"virtual\", not \"" + *forced + "\"";
  std::optional<std::string> fault;
  // The order matters: the display probe belongs to the module, so it must not run when the module
  // could not be loaded.
  if (unloadable)
    fault = "the Linux desktop cannot be loaded (" + *unloadable + ")";
  else if (auto why = display())
    fault = "no X display answers (" + *why + ")";
  if (fault) {
    // Only "linux" can still be forced at this point, and a forced desktop is not quietly replaced
    // by the virtual one.
    if (forced) return "QUINTAVA_PLATFORM is \"linux\", but " + *fault;
    return virtual_choice(*fault);
  }
  return linux_choice(wayland, sound());
}

// The patience counts from the call of the returned probe, not from its making.
SessionProbe patient_display(SessionProbe display, bool promised, std::chrono::milliseconds patience,
                             std::chrono::milliseconds pause) {
  return [display = std::move(display), promised, patience, pause] {
    const auto until = std::chrono::steady_clock::now() + patience;
    auto why = display();
    // No pause begins that would end after the limit: with 10 s and 250 ms, probes that fail at
    // once are repeated at most 40 times. A probe already running is not cut short.
    while (why && promised && std::chrono::steady_clock::now() + pause <= until) {
      std::this_thread::sleep_for(pause);
      why = display();
    }
    return why;
  };
}

std::variant<DesktopChoice, std::string> decide_desktop_at_start() {
  const char* forced = std::getenv("QUINTAVA_PLATFORM");
  // The Linux desktop's module is loaded only to ask it (never when the virtual desktop is forced).
  const bool virtual_forced = forced && std::string_view(forced) == "virtual";
  // The empty text stands in for the module when virtual is forced. The pointer below is then
  // null, but the decision returns before it calls either probe; after a failed load, the fault
  // text keeps them from running.
  const auto module = virtual_forced ? std::variant<const LinuxDesktopModule*, std::string>(std::string())
                                     : linux_desktop_module();
  const auto* desktop = std::get_if<const LinuxDesktopModule*>(&module);
  std::optional<std::string> unloadable;
  if (!desktop && !virtual_forced) unloadable = std::get<std::string>(module);
  auto display = [&] { return (*desktop)->probe_x_display(); };
  const std::string session = environment("XDG_SESSION_TYPE");
  // Without both signs of a graphical session the display is asked once, so a start from a text
  // console does not wait.
  const bool promised = desktop && !environment("DISPLAY").empty() && (session == "x11" || session == "wayland");
  auto sound = [&] { return (*desktop)->probe_sound_server(sound_server_glance); };
  return decide_desktop(forced ? std::optional<std::string>(forced) : std::nullopt,
                        patient_display(display, promised, display_patience, display_pause), sound,
                        desktop && (*desktop)->wayland_session(), unloadable);
}

}  // namespace quintava::platform
