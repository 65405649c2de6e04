#include "platform/desktop_choice.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/linux_module.h"

namespace quintava::platform {

namespace {

constexpr auto sound_server_patience = std::chrono::seconds(2);

DesktopChoice linux_choice(bool wayland) {
  DesktopChoice choice{Desktop::linux_desktop,
                       "Quintava runs on the Linux desktop (the X display and the sound server answer)."};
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

// The first probe that fails, with the service's name; nothing when both answer.
std::optional<std::string> session_fault(const SessionProbe& display, const SessionProbe& sound) {
  if (auto why = display()) return "no X display answers (" + *why + ")";
  if (auto why = sound()) return "no sound server answers (" + *why + ")";
  return std::nullopt;
}

}  // namespace

std::variant<DesktopChoice, std::string> decide_desktop(const std::optional<std::string>& forced,
                                                        const SessionProbe& display, const SessionProbe& sound,
                                                        bool wayland) {
  if (forced && *forced == "virtual") return virtual_choice("QUINTAVA_PLATFORM is \"virtual\"");
  if (forced && *forced != "linux")
    return "QUINTAVA_PLATFORM must be \"linux\" or \"virtual\", not \"" + *forced + "\"";
  auto fault = session_fault(display, sound);
  if (!fault) return linux_choice(wayland);
  if (forced) return "QUINTAVA_PLATFORM is \"linux\", but " + *fault;
  return virtual_choice(*fault);
}

std::variant<DesktopChoice, std::string> decide_desktop_at_start() {
  const char* forced = std::getenv("QUINTAVA_PLATFORM");
  // The Linux desktop's module is loaded only to ask it (never when the virtual desktop is forced).
  const bool virtual_forced = forced && std::string_view(forced) == "virtual";
  const auto module = virtual_forced ? std::variant<const LinuxDesktopModule*, std::string>(std::string())
                                     : linux_desktop_module();
  const auto* desktop = std::get_if<const LinuxDesktopModule*>(&module);
  auto display = [&]() -> std::optional<std::string> {
    if (!desktop) return "the Linux desktop cannot be loaded: " + std::get<std::string>(module);
    return (*desktop)->probe_x_display();
  };
  auto sound = [&] { return (*desktop)->probe_sound_server(sound_server_patience); };
  return decide_desktop(forced ? std::optional<std::string>(forced) : std::nullopt, display, sound,
                        desktop && (*desktop)->wayland_session());
}

}  // namespace quintava::platform
