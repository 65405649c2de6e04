#pragma once
// The Linux desktop as a module of its own, libquintava-linux-desktop.so in the program's folder: its
// libraries (GTK, WebKitGTK, X11, XCB, PulseAudio) are loaded only when the program looks for a
// Linux desktop session, so the virtual desktop, the tests and the benchmarks start without them.
// The module answers this table from its one exported function, `quintava_linux_desktop`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/page_host.h"
#include "platform/platform.h"

namespace quintava::platform {

struct LinuxDesktopModule {
  // What the program checks before it uses the table: the table's version (raised whenever the
  // table changes) and the sizes of what crosses between program and module, as the module was built.
  std::uint32_t version;
  std::uint32_t table_size;
  std::uint32_t platform_size;
  std::uint32_t setup_size;
  // Nothing when the X display of $DISPLAY accepts a connection; else why not.
  std::optional<std::string> (*probe_x_display)();
  // Whether the desktop session is a Wayland one (its X display, if any, is Xwayland's).
  bool (*wayland_session)();
  // Nothing when a PulseAudio-protocol sound server accepts a connection within `patience`; else why not.
  std::optional<std::string> (*probe_sound_server)(std::chrono::milliseconds patience);
  // Every service of the Linux desktop (the page host aside), added to `machine`: the program's
  // platform with the machine's own services filled, which the module uses as given.
  Platform (*make_platform)(Platform machine);
  // Starts GTK on the calling thread, which then runs the event loop, and makes the windows.
  std::variant<std::shared_ptr<PageHost>, std::string> (*start_page_host)(PageHostSetup setup);
};

// The module's file name and its function that answers the table.
inline constexpr const char* linux_desktop_file = "libquintava-linux-desktop.so";
inline constexpr const char* linux_desktop_entry = "quintava_linux_desktop";
inline constexpr std::uint32_t linux_desktop_version = 3;

// The table as this build makes it, with its version and sizes.
inline constexpr LinuxDesktopModule linux_desktop_table(
    std::optional<std::string> (*probe_x_display)(), bool (*wayland_session)(),
    std::optional<std::string> (*probe_sound_server)(std::chrono::milliseconds), Platform (*make_platform)(Platform),
    std::variant<std::shared_ptr<PageHost>, std::string> (*start_page_host)(PageHostSetup)) {
  return {linux_desktop_version, sizeof(LinuxDesktopModule), sizeof(Platform), sizeof(PageHostSetup),
          probe_x_display,       wayland_session,            probe_sound_server, make_platform,
          start_page_host};
}

// The module, loaded at the first call (the one already in the process, else the file beside the
// program's executable); why it cannot be loaded otherwise.
std::variant<const LinuxDesktopModule*, std::string> linux_desktop_module();

// The module of the file `file`, checked before it is used: its size and ELF headers against the
// file (a file cut short would fault when its pages are read), then its entry's table and version.
// Why it cannot be used otherwise.
std::variant<const LinuxDesktopModule*, std::string> load_linux_desktop_module(const std::filesystem::path& file);

}  // namespace quintava::platform
