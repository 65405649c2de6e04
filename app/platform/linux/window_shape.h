#pragma once
// A transparent window on a display that no compositing manager blends: an X server alone draws its
// see-through pixels black. Such a window is drawn opaque instead, its background the colour of one
// element of its page, and cut (X Shape extension) to that element's rounded box, so that what lies
// under the rest of the window shows through (the page windows cut it also where a compositing
// manager runs but no GPU draws: see PageWindow::apply_look). A script of the host's own, in a
// script world beside the page's, reports the element's box whenever it changes (its size, or the
// scale its `--scale` property gives it about its transform origin); the page knows nothing of it.
#include <optional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;
typedef void (*GCallback)(void);
typedef void* gpointer;

namespace quintava::platform::lnx {

// The element's rounded box in window pixels, and its background colour made opaque.
struct ShapeBox {
  int x = 0, y = 0, width = 0, height = 0;
  double radius = 0;
  double red = 0, green = 0, blue = 0;
};

// Whether two boxes cut a window alike (their place, size and corners; not their colour).
inline bool same_cut(const ShapeBox& a, const ShapeBox& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && a.radius == b.radius;
}

// The box a report of the script holds; nothing for anything else.
std::optional<ShapeBox> read_shape_report(JSCValue* report);

// The script that reports the box of the element `selector` selects.
std::string shape_script(std::string_view selector);

// Whether a compositing manager runs on the window's screen (the owner of _NET_WM_CM_S<screen>).
bool screen_composited(GtkWidget* window);

// Adds the reporting script and its channel to the view's content; each report comes to `on_report`
// (a handler of "script-message-with-reply-received" that returns FALSE: nothing waits for an answer).
void watch_shape(WebKitUserContentManager* manager, std::string_view selector, GCallback on_report, gpointer data);

// In a cut window (`cut`) only the element `selector` selects and what holds it are drawn, without
// its outer shadow: the rest of the page lies outside the cut, or under the element, which it would
// only tint faintly. A glow beside the element would otherwise be blurred again at every frame that
// changes it. The window's one user style sheet.
void draw_only_the_shape(WebKitUserContentManager* manager, std::string_view selector, bool cut);

// Cuts the realized window to `box` (nothing: no cut; an empty box: cut away whole) and paints the
// view's background the box's colour.
void cut_window(GtkWidget* window, WebKitWebView* view, const std::optional<ShapeBox>& box);

// Cuts the realized window to `box` (nothing: no cut; an empty box: cut away whole).
void cut_to(GtkWidget* window, const std::optional<ShapeBox>& box);

}  // namespace quintava::platform::lnx
