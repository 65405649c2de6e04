#include "platform/linux/work_area.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <string_view>

namespace quintava::platform::lnx {
namespace {

struct Kept {
  GdkDisplay* display = nullptr;  // the display watched
  std::optional<WorkArea> area;
};

Kept& kept() {
  static Kept k;
  return k;
}

// The root window's properties the work area is read from: the EWMH work area of each desktop,
// the current desktop, GTK's own per-desktop work areas of each monitor, and the stacking of the
// windows (GDK gives the whole monitor while a window is fullscreen on it).
bool names_work_area(GdkDisplay* display, Atom atom) {
  const std::string_view name = gdk_x11_get_xatom_name_for_display(display, atom);
  return name == "_NET_WORKAREA" || name == "_NET_CURRENT_DESKTOP" || name.starts_with("_GTK_WORKAREAS_D") ||
         name == "_NET_CLIENT_LIST_STACKING";
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(native);
  Kept& k = kept();
  if (event->type == PropertyNotify && k.display && names_work_area(k.display, event->xproperty.atom))
    k.area.reset();
  return GDK_FILTER_CONTINUE;
}

void on_monitors_changed(GdkScreen*, gpointer) { kept().area.reset(); }

void on_closed(GdkDisplay*, gboolean, gpointer) { kept() = Kept{}; }

// Watches the root window's properties and the monitors of the display, once.
void watch(GdkDisplay* display) {
  Kept& k = kept();
  if (k.display == display) return;
  k.display = display;
  k.area.reset();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  GdkWindow* root = gdk_screen_get_root_window(screen);
  // The root's property changes are added to what GDK asks of the root already.
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x, GDK_WINDOW_XID(root), &attributes))
    XSelectInput(x, GDK_WINDOW_XID(root), attributes.your_event_mask | PropertyChangeMask);
  gdk_window_add_filter(root, on_root_event, nullptr);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), nullptr);
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), nullptr);
  g_signal_connect(display, "closed", G_CALLBACK(on_closed), nullptr);
}

std::optional<WorkArea> read_work_area(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return WorkArea{area.x, area.y, area.width, area.height, std::max(1, gdk_monitor_get_scale_factor(monitor))};
}

}  // namespace

std::optional<WorkArea> primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  watch(display);
  Kept& k = kept();
  // Only an X display tells of its changes; another is read each time.
  if (!GDK_IS_X11_DISPLAY(display)) return read_work_area(display);
  if (!k.area) k.area = read_work_area(display);
  return k.area;
}

}  // namespace quintava::platform::lnx
