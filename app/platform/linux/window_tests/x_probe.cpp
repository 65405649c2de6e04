/*
 * Asks the X server about windows and acts on them as a user would, over a connection that each
 * probe opens for itself and closes at its end. The readers send a request, copy the answer into
 * plain values and free what Xlib handed out, so nothing they return points into Xlib's memory.
 * The acting methods send their requests and then call XSync, so the server has handled them on
 * return, though the window manager may react later. The click counts are shared by the probes of
 * the process, under one lock.
 */
#include "x_probe.h"

#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quintava::testing {
namespace {

// Guards the click counts below. The map is keyed by window id and its totals are not reset, so a
// test can compare the count before and after an action.
std::mutex click_lock;
std::map<Window, int> click_counts;

}  // namespace

// A null name makes Xlib read DISPLAY, so that variable must point at the wanted server before a
// probe is built.
XProbe::XProbe() : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("the test's X display cannot be opened");
}

XProbe::~XProbe() { XCloseDisplay(display_); }

std::vector<std::string> XProbe::atoms(Window window, const char* property) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  // The length 64 is in 32-bit units, so at most 64 atoms are read. A property of a type other
  // than ATOM gives a count of 0 and so an empty list.
  if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    auto* list = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display_, list[i]);
      names.emplace_back(name);
      XFree(name);
    }
  }
  if (data) XFree(data);
  return names;
}

std::vector<long> XProbe::numbers(Window window, const char* property) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  // Xlib hands out format 32 items as an array of long, even where long has 64 bits, which is why
  // the cast below fits. Properties of format 8 or 16, such as text, give an empty list.
  if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 64, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    auto* list = reinterpret_cast<long*>(data);
    values.assign(list, list + count);
  }
  if (data) XFree(data);
  return values;
}

Window XProbe::active_window() const {
  auto values = numbers(root(), "_NET_ACTIVE_WINDOW");
  return values.empty() ? None : static_cast<Window>(values[0]);
}

// IsViewable also needs every ancestor to be mapped: a mapped client inside an unmapped frame does
// not count.
bool XProbe::viewable(Window window) const {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

XProbe::Geometry XProbe::geometry(Window window) const {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  Geometry g;
  Window child = None;
  // The x and y in the attributes are relative to the parent, which can be the manager's frame, so
  // the window's own corner (0, 0) is translated to the root instead.
  XTranslateCoordinates(display_, window, root(), 0, 0, &g.x, &g.y, &child);
  g.width = attributes.width;
  g.height = attributes.height;
  return g;
}

XSizeHints XProbe::size_hints(Window window) const {
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(display_, window, &hints, &supplied);
  return hints;
}

// A window without an input shape of its own counts 1, its default rectangle; 0 means an empty
// shape was set.
int XProbe::input_rectangles(Window window) const {
  int count = 0, ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
  if (rectangles) XFree(rectangles);
  return count;
}

// Climbs from parent to parent until the next one is the root. If the query fails on the way, the
// last window reached is the answer.
Window XProbe::frame(Window window) const {
  for (;;) {
    Window root_window = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, window, &root_window, &parent, &children, &count)) return window;
    if (children) XFree(children);
    if (parent == root_window || parent == None) return window;
    window = parent;
  }
}

// The window must be viewable and within the screen, or the server refuses XGetImage with
// BadMatch.
bool XProbe::save_png(Window window, const std::string& path) const {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes)) return false;
  XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  const bool alpha = attributes.depth == 32;
  std::vector<guchar> rgba(static_cast<std::size_t>(attributes.width) * static_cast<std::size_t>(attributes.height) * 4);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      guchar* out = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(attributes.width) + static_cast<std::size_t>(x)) * 4];
      // A depth of 32 carries alpha in the top byte; other depths are written as fully opaque.
      const unsigned a = alpha ? (pixel >> 24) & 0xff : 0xff;
      // Premultiplied on the server; the file keeps straight colours.
      auto straight = [a, alpha](unsigned c) { return static_cast<guchar>(a && alpha ? std::min(255u, c * 255 / a) : c); };
      // With alpha 128, a stored red of 64 becomes 64 * 255 / 128 = 127. Alpha 0 skips the
      // division, and the cap at 255 keeps a colour larger than its alpha from wrapping.
      out[0] = straight((pixel >> 16) & 0xff);
      out[1] = straight((pixel >> 8) & 0xff);
      out[2] = straight(pixel & 0xff);
      out[3] = static_cast<guchar>(a);
    }
  XDestroyImage(image);
  // The pixbuf borrows the pixels without copying them, so `rgba` must live until the picture is
  // released.
  GdkPixbuf* picture = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, attributes.width,
                                                attributes.height, attributes.width * 4, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(picture);
  return saved;
}

bool XProbe::shaped(Window window) const {
  Bool bounding = False, clip = False;
  int x = 0, y = 0, cx = 0, cy = 0;
  unsigned int width = 0, height = 0, cwidth = 0, cheight = 0;
  XShapeQueryExtents(display_, window, &bounding, &x, &y, &width, &height, &clip, &cx, &cy, &cwidth, &cheight);
  return bounding;
}

std::optional<std::array<int, 4>> XProbe::shape_extents(Window window) const {
  Bool bounding = False, clip = False;
  int x = 0, y = 0, cx = 0, cy = 0;
  unsigned int width = 0, height = 0, cwidth = 0, cheight = 0;
  XShapeQueryExtents(display_, window, &bounding, &x, &y, &width, &height, &clip, &cx, &cy, &cwidth, &cheight);
  // The server reports extents for an unshaped window too, so the flag decides. An x of 10 and a
  // width of 100 give left 10 and right 110.
  if (!bounding) return std::nullopt;
  return std::array<int, 4>{x, y, x + static_cast<int>(width), y + static_cast<int>(height)};
}

// A failed read gives 0, the same value as black.
unsigned long XProbe::screen_colour(int x, int y) const {
  XImage* image = XGetImage(display_, root(), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long colour = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return colour;
}

// The pixel at (column, row) is at row * width + column; a failed read gives an empty list. The
// area must lie within the root.
std::vector<unsigned long> XProbe::screen_area(int x, int y, int width, int height) const {
  std::vector<unsigned long> colours;
  XImage* image = XGetImage(display_, root(), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return colours;
  colours.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) colours.push_back(XGetPixel(image, column, row) & 0xffffff);
  XDestroyImage(image);
  return colours;
}

// A window that cannot be read counts as blank, so a caller that waits for content keeps waiting.
// The scan stops at the first pixel that differs from the top left one.
bool XProbe::blank(Window window) const {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes)) return true;
  XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return true;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool one_colour = true;
  for (int y = 0; y < attributes.height && one_colour; ++y)
    for (int x = 0; x < attributes.width && one_colour; ++x) one_colour = XGetPixel(image, x, y) == first;
  XDestroyImage(image);
  return one_colour;
}

Window XProbe::make_target(int x, int y, int width, int height) const {
  Window window = XCreateSimpleWindow(display_, root(), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, 0xffffff);
  // Chosen before the window is mapped, so no press on it is missed. The selection belongs to this
  // connection, so clicks() must be called on the probe that made the target.
  XSelectInput(display_, window, ButtonPressMask | StructureNotifyMask);
  XStoreName(display_, window, "test target");
  XMapWindow(display_, window);
  XSync(display_, False);
  // Waits up to 5 s (500 times 10 ms) for the manager to map the window; the move and the request
  // for focus come after its placement.
  for (int i = 0; i < 500 && !viewable(window); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The window manager places new windows where it likes; the test wants this one at (x, y).
  XMoveWindow(display_, window, x, y);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: always honoured
  // Sent to the root with these masks, the message reaches the window manager, which decides on
  // the focus.
  XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
  return window;
}

int XProbe::clicks(Window target) const {
  std::lock_guard guard(click_lock);
  // Empties the queue without waiting for more. Events other than presses are dropped, and presses
  // on other targets of this probe are kept under their own ids.
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == ButtonPress) ++click_counts[event.xbutton.window];
  }
  return click_counts[target];
}

void XProbe::click(int x, int y) const {
  // The pointer moves first because a button event goes to wherever it stands; -1 means the screen
  // it is on.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

// No modifier is pressed, so a symbol that needs Shift yields its key's unshifted one.
void XProbe::key(KeySym symbol) const {
  const KeyCode code = XKeysymToKeycode(display_, symbol);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
}

void XProbe::request_close(Window window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  // The same source value as in make_target, here in the second field because the first holds the
  // time. The window can still exist on return, so a test has to wait for it to go.
  event.xclient.data.l[1] = 2;
  XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
}

}  // namespace quintava::testing
