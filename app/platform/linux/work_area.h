#pragma once
// The primary monitor's work area, where the windows are placed. GDK reads it from the root
// window's properties at each call (the work area, the current desktop, the stacked windows and
// their states: several round trips to the X server), and the windows ask for it each time they
// publish their placement; it is kept here and read again only after one of those root properties
// or the monitors changed. Event-loop thread only.
#include <optional>

namespace quintava::platform::lnx {

// Where windows are placed: the primary monitor's work area (logical pixels) and its scale.
struct WorkArea {
  int x = 0, y = 0, width = 1920, height = 1080;
  int scale = 1;
};

// The primary monitor's work area (the first monitor's when none is primary); nothing without one.
std::optional<WorkArea> primary_work_area();

}  // namespace quintava::platform::lnx
