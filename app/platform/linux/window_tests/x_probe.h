#pragma once
#include <array>
#include <optional>
// What the X server says of a window, read on a connection of the test's own: the properties the
// window and its manager set, its place and size, its input shape, which window has the focus; and
// a picture of it, as PNG.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <optional>
#include <string>
#include <vector>

namespace quintava::testing {

class XProbe {
 public:
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;  // the client area, in root coordinates
  };

  XProbe();
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // The names of the atoms in an atom-list property (_NET_WM_STATE, _NET_WM_WINDOW_TYPE).
  std::vector<std::string> atoms(Window window, const char* property) const;
  // The numbers of a CARDINAL or WINDOW property; empty when it is not set.
  std::vector<long> numbers(Window window, const char* property) const;
  // _NET_ACTIVE_WINDOW of the root window.
  Window active_window() const;
  bool viewable(Window window) const;
  Geometry geometry(Window window) const;
  XSizeHints size_hints(Window window) const;
  // The rectangles of the window's input shape (none: clicks pass through it).
  int input_rectangles(Window window) const;
  // Whether the window has a bounding shape of its own (it is cut to a shape, not a rectangle).
  bool shaped(Window window) const;
  // The extents of the window's bounding shape, relative to the window: left, top, right, bottom
  // (exclusive); nothing when it has no shape of its own.
  std::optional<std::array<int, 4>> shape_extents(Window window) const;
  // The window manager's frame of a client window (the client itself when it has none).
  Window frame(Window window) const;
  // The window's picture (with its alpha where it has one) as a PNG file at `path`.
  bool save_png(Window window, const std::string& path) const;
  // The colour (0xRRGGBB) the screen shows at (x, y) of the root, whichever window it belongs to.
  unsigned long screen_colour(int x, int y) const;
  // The colours (0xRRGGBB) the screen shows in the width x height area at (x, y) of the root, row by row.
  std::vector<unsigned long> screen_area(int x, int y, int width, int height) const;
  // True when every pixel of the window has one colour: nothing has been drawn into it yet.
  bool blank(Window window) const;

  // A plain window of the test's own at (x, y), shown and focused, that counts the clicks it gets.
  Window make_target(int x, int y, int width, int height) const;
  int clicks(Window target) const;
  // A click of the pointer at (x, y) on the root, as the XTest extension sends it.
  void click(int x, int y) const;
  // A press and release of the key of `symbol` in the current layout, as XTest sends them.
  void key(KeySym symbol) const;
  // Asks the window manager to close `window`, as its close button does.
  void request_close(Window window) const;

 private:
  Display* display_ = nullptr;
};

}  // namespace quintava::testing
