#pragma once
// What every window of the page host shares, whatever draws it: the options of its configuration,
// the window manager's functions, placement on the primary monitor's work area, an input shape that
// lets clicks through (its frame's too), and the placement it publishes. Event-loop thread only.
#include <optional>

#include "platform/linux/work_area.h"
#include "platform/page_host.h"

typedef struct _GtkWidget GtkWidget;

namespace quintava::platform::lnx {

// The options of a window's configuration that every window takes, `content` being what it shows:
// size, minimum size, centred, focus on showing, decorations, always on top, taskbar and pager
// entries, the overlay type (not transparency, maximized or fullscreen).
void apply_window_options(GtkWidget* window, GtkWidget* content, const WindowConfig& config);
// The window manager's functions offered for the realized window, where the configuration takes some away.
void apply_window_functions(GtkWidget* window, const WindowConfig& config);
// Moves the window to (x, y) physical pixels from the top-left corner of the primary work area.
void move_window(GtkWidget* window, int x, int y);
// Sets an empty input shape (clicks go through) or none on the window.
void set_input_through(GtkWidget* window, bool on);
// Window managers frame their windows in windows of their own, and not all of them give the frame
// the input shape of the window inside: the frame of a window that lets clicks through gets it here.
void shape_frame(GtkWidget* window, bool click_through);
// The window's place, size, visibility and focus into `state` (physical pixels).
void read_placement(GtkWidget* window, WindowState& state);
// Whether the windows are drawn with a GPU (a render node).
bool draws_with_gpu();

}  // namespace quintava::platform::lnx
