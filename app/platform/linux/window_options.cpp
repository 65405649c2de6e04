/*
 * Applies a window's configuration in stages that follow its life: the GTK options need only the
 * widget, the window manager's functions need its GDK window, and the frame's input shape needs it
 * mapped. Placement crosses between two units: callers use physical pixels from the work area's
 * corner, GTK logical pixels from the screen's. move_window and read_placement convert in opposite
 * directions and have to stay each other's inverse.
 */
#include "platform/linux/window_options.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/web_engine.h"
#include "platform/linux/window_shape.h"

namespace quintava::platform::lnx {

// The first answer is kept for the life of the process, so /dev/dri is read once and a GPU that
// appears later goes unnoticed.
bool draws_with_gpu() {
  static const bool gpu = has_render_node();
  return gpu;
}

void apply_window_options(GtkWidget* widget, GtkWidget* content, const WindowConfig& config) {
  auto* window = GTK_WINDOW(widget);
  const int width = static_cast<int>(std::lround(config.width));
  const int height = static_cast<int>(std::lround(config.height));
  gtk_window_set_resizable(window, config.resizable);
  // A window the user cannot resize keeps its content's size; one they can starts at it.
  if (config.resizable) gtk_window_set_default_size(window, width, height);
  else gtk_widget_set_size_request(content, width, height);
  // Either minimum alone sets the hint and the missing one becomes 1: a min_width of 320.4 by
  // itself gives 320 x 1.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(config.min_width.value_or(1)));
    hints.min_height = static_cast<int>(std::lround(config.min_height.value_or(1)));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, !config.taskbar_button);
  gtk_window_set_skip_pager_hint(window, !config.taskbar_button);
  // A bare window on top of the others without a taskbar entry is an overlay, such as a
  // notification bubble: window managers neither focus nor frame it.
  const bool overlay = !config.decorations && config.always_on_top && !config.taskbar_button;
  gtk_window_set_type_hint(window, overlay ? GDK_WINDOW_TYPE_HINT_NOTIFICATION : GDK_WINDOW_TYPE_HINT_NORMAL);
}

void apply_window_functions(GtkWidget* window, const WindowConfig& config) {
  // With all three offered the window manager's own choice stands. Otherwise the mask names what
  // stays, so moving has to be in it too.
  if (config.minimizable && config.maximizable && config.closable) return;
  int functions = GDK_FUNC_MOVE;
  if (config.resizable) functions |= GDK_FUNC_RESIZE;
  if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (config.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(window), static_cast<GdkWMFunction>(functions));
}

void move_window(GtkWidget* window, int x, int y) {
  // At scale 2 with the area at 50, x = 100 puts the window at 50 + 100 / 2 = 100.
  const WorkArea area = primary_work_area().value_or(WorkArea{});
  gtk_window_move(GTK_WINDOW(window), area.x + x / area.scale, area.y + y / area.scale);
}

void set_input_through(GtkWidget* window, bool on) {
  // An empty region takes no input at all; a null one removes the shape, which gives the whole
  // window its input back.
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_input_shape_combine_region(window, on ? nothing : nullptr);
  cairo_region_destroy(nothing);
  shape_frame(window, on);
}

void shape_frame(GtkWidget* widget, bool click_through) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  // Before the window is mapped there is no frame to shape, so a call made then has to be repeated
  // after mapping.
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window) || !gtk_widget_get_mapped(widget)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  ::Window window = GDK_WINDOW_XID(gdk_window);
  // Climbs to the ancestor directly under the root, which is the frame however many windows the
  // manager nests.
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    if (children) XFree(children);
    if (parent == root || !parent) break;
    window = parent;
  }
  if (window == GDK_WINDOW_XID(gdk_window)) return;  // not framed
  // The frame belongs to the window manager, which may destroy it at any moment; the trap drops
  // the X error that would otherwise end the program.
  gdk_x11_display_error_trap_push(gdk_window_get_display(gdk_window));
  if (click_through) XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  else XShapeCombineMask(display, window, ShapeInput, 0, 0, None, ShapeSet);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk_window));
}

void read_placement(GtkWidget* window, WindowState& state) {
  // With the area at 50 and scale 2, a window at 100 reads as (100 - 50) * 2 = 100.
  const WorkArea area = primary_work_area().value_or(WorkArea{});
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  state.x = (x - area.x) * area.scale;
  state.y = (y - area.y) * area.scale;
  state.width = width * area.scale;
  state.height = height * area.scale;
  state.visible = gtk_widget_get_visible(window);
  state.focused = state.visible && gtk_window_is_active(GTK_WINDOW(window));
}

}  // namespace quintava::platform::lnx
