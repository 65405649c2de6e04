/*
 * Cuts a window to the rounded box of one page element. The script from shape_script measures the
 * element inside the page and posts six values; read_shape_report checks them and rounds them to a
 * ShapeBox, and cut_to turns that box into rows of rectangles for the X server. The link between
 * the first two steps is the signal handler given to watch_shape. The order of the six values is
 * shared by the script and read_shape_report, so a change to one needs the other.
 */
#include "platform/linux/window_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quintava::platform::lnx {
namespace {

constexpr const char* shape_world = "quintava-shape";
// This name appears in the registration, in the signal's detail and in the script; a report
// arrives only while all three agree.
constexpr const char* shape_handler = "quintavaShape";

// A JavaScript string literal of `text`.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // Control characters are dropped, since a raw newline would end the literal. The cast keeps
    // UTF-8 bytes, which are negative where char is signed.
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

// A missing or non-numeric item becomes NAN, which read_shape_report rejects along with
// infinities.
double number_at(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  const double value = jsc_value_is_number(item) ? jsc_value_to_double(item) : NAN;
  g_object_unref(item);
  return value;
}

// The rectangles of a box with rounded corners: one per row of the corners' rows, one for the rows
// between them.
std::vector<XRectangle> rounded_rectangles(const ShapeBox& box) {
  std::vector<XRectangle> rectangles;
  if (box.width <= 0 || box.height <= 0) return rectangles;
  // The radius cannot pass half the shorter side, so the insets of a row never cross.
  const double r = std::clamp(box.radius, 0.0, std::min(box.width, box.height) / 2.0);
  const int corner_rows = static_cast<int>(std::ceil(r));
  const auto add = [&](int x, int y, int width, int height) {
    if (width > 0 && height > 0)
      rectangles.push_back({static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(width),
                            static_cast<unsigned short>(height)});
  };
  // For 40 x 20 with radius 5, row 0 has dy = 4.5 and inset lround(5 - 2.18) = 3, so it is 34
  // wide. Row 5 adds one rectangle of 20 - 2 * 5 = 10 rows and jumps to row 14, and the loop goes
  // on at 15 with the lower corners. Going top to bottom with one rectangle a row gives the
  // YXBanded order cut_to promises the server.
  for (int row = 0; row < box.height; ++row) {
    const int from_edge = std::min(row, box.height - 1 - row);
    if (from_edge >= corner_rows) {
      add(box.x, box.y + row, box.width, box.height - 2 * row);
      row = box.height - 1 - row;  // the rows below the middle are the mirror of those above it
      continue;
    }
    const double dy = r - (from_edge + 0.5);
    const int inset = static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
    add(box.x + inset, box.y + row, box.width - 2 * inset, 1);
  }
  return rectangles;
}

}  // namespace

// Expects [x, y, width, height, radius, colour]. One bad value discards the whole report, so a
// caller never gets a half-filled box. The colour's alpha is dropped.
std::optional<ShapeBox> read_shape_report(JSCValue* report) {
  if (!report || !jsc_value_is_array(report)) return std::nullopt;
  double place[5];
  for (unsigned i = 0; i < 5; ++i)
    if (!std::isfinite(place[i] = number_at(report, i))) return std::nullopt;
  JSCValue* colour_value = jsc_value_object_get_property_at_index(report, 5);
  char* colour_text = jsc_value_is_string(colour_value) ? jsc_value_to_string(colour_value) : nullptr;
  g_object_unref(colour_value);
  GdkRGBA colour{};
  const bool parsed = colour_text && gdk_rgba_parse(&colour, colour_text);
  g_free(colour_text);
  if (!parsed) return std::nullopt;
  constexpr double limit = 1 << 15;  // more than any window; keeps the rounding in range
  const auto whole = [&](double value) { return static_cast<int>(std::lround(std::clamp(value, -limit, limit))); };
  ShapeBox box;
  box.x = whole(place[0]);
  box.y = whole(place[1]);
  // The far edge is rounded, not the width, so the box ends on the pixel nearest its real edge: x
  // = 10.4 and width 20.3 end at 30.7, giving 31 - 10 = 21 where rounding the width gives 20.
  box.width = std::max(0, whole(place[0] + place[2]) - box.x);
  box.height = std::max(0, whole(place[1] + place[3]) - box.y);
  box.radius = std::clamp(place[4], 0.0, limit);
  box.red = colour.red;
  box.green = colour.green;
  box.blue = colour.blue;
  return box;
}

// An element 100 wide at x = 0, with its origin at 50 and --scale 0.8, is reported at 50 * 0.2 =
// 10 with width 80. The observers fire for many changes that leave the box alone, so a report
// equal to the last one is not sent.
std::string shape_script(std::string_view selector) {
  // The box is the element's layout box scaled about its transform origin by --scale: where the
  // element rests once its transitions end, not a frame of one. It moves with the page's size too:
  // until the window is first shown its page is laid out in no space at all.
  // A page without the element shows whole.
  return std::string("(() => {\n  const element = document.querySelector(") + quoted(selector) + R"() ||
                  document.documentElement;
  let last = '';
  const report = () => {
    const style = getComputedStyle(element);
    const scale = parseFloat(style.getPropertyValue('--scale')) || 1;
    const [ox, oy] = style.transformOrigin.split(' ').map(parseFloat);
    let x = 0, y = 0;
    for (let e = element; e; e = e.offsetParent) { x += e.offsetLeft; y += e.offsetTop; }
    const w = element.offsetWidth, h = element.offsetHeight;
    const radius = Math.min(parseFloat(style.borderTopLeftRadius) || 0, w / 2, h / 2);
    const box = [x + ox * (1 - scale), y + oy * (1 - scale), w * scale, h * scale, radius * scale,
                 style.backgroundColor];
    const text = JSON.stringify(box);
    if (text === last) return;
    last = text;
    window.webkit.messageHandlers.)" + shape_handler + R"(.postMessage(box).catch(() => {});
  };
  const sizes = new ResizeObserver(report);
  sizes.observe(element);
  sizes.observe(document.documentElement);
  new MutationObserver(report).observe(element, { attributes: true, attributeFilter: ['style', 'class'] });
  report();
})();
)";
}

bool screen_composited(GtkWidget* window) {
  return gdk_screen_is_composited(gtk_widget_get_screen(window));
}

// The handler and its signal are in place before the script is added, because the script sends its
// first report as soon as it runs. The manager holds its own reference to the script.
void watch_shape(WebKitUserContentManager* manager, std::string_view selector, GCallback on_report, gpointer data) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, shape_handler, shape_world);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + shape_handler).c_str(), on_report,
                   data);
  const std::string source = shape_script(selector);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, shape_world,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void draw_only_the_shape(WebKitUserContentManager* manager, std::string_view selector, bool cut) {
  // Clearing first lets this be called again on every change of `cut` without sheets piling up.
  webkit_user_content_manager_remove_all_style_sheets(manager);
  if (!cut) return;
  const std::string element(selector);
  // The :has() part spares the element's ancestors. Hiding by visibility keeps the layout, so the
  // reported box does not move. `selector` must hold no top-level comma: with "a, b" the part for
  // descendants would cover only those of b.
  const std::string css = "body *:not(" + element + ", " + element + " *, :has(" + element +
                          ")) { visibility: hidden !important; }\n" + element + " { box-shadow: none !important; }\n";
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(manager, sheet);
  webkit_user_style_sheet_unref(sheet);
}

// Without a box the view keeps the background it last had; a caller that lifts the cut has to set
// it back itself.
void cut_window(GtkWidget* window, WebKitWebView* view, const std::optional<ShapeBox>& box) {
  if (box) {
    const GdkRGBA background{box->red, box->green, box->blue, 1};
    webkit_web_view_set_background_color(view, &background);
  }
  cut_to(window, box);
}

void cut_to(GtkWidget* window, const std::optional<ShapeBox>& box) {
  // Set on the X window itself: GDK leaves out an empty shape, which hides the window whole.
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window xid = GDK_WINDOW_XID(gdk_window);
  gdk_x11_display_error_trap_push(gdk_window_get_display(gdk_window));
  if (box) {
    // The box is in GTK's logical pixels, the X shape in device pixels. Scaling comes before the
    // rows are made, so radius 5 at scale 2 gets ten fine corner rows, not five doubled ones.
    const int scale = gdk_window_get_scale_factor(gdk_window);
    ShapeBox physical = *box;
    physical.x *= scale;
    physical.y *= scale;
    physical.width *= scale;
    physical.height *= scale;
    physical.radius *= scale;
    std::vector<XRectangle> rectangles = rounded_rectangles(physical);
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()),
                            ShapeSet, YXBanded);
  } else {
    // A None mask removes the shape, unlike the empty list above, which leaves nothing of the
    // window visible.
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk_window));
}

}  // namespace quintava::platform::lnx
