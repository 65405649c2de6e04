#include "platform/linux/bar_canvas.h"

#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace quintava::platform::lnx {

CanvasArea united(const CanvasArea& a, const CanvasArea& b) {
  if (a.width <= 0 || a.height <= 0) return b;
  if (b.width <= 0 || b.height <= 0) return a;
  const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
  return {left, top, right - left, bottom - top};
}

BarCanvas::~BarCanvas() {
  forget_window();
  if (image_) cairo_surface_destroy(image_);
}

bool BarCanvas::image_fits(int width, int height, int scale) {
  if (image_ && cairo_image_surface_get_width(image_) == width * scale &&
      cairo_image_surface_get_height(image_) == height * scale)
    return true;
  if (image_) cairo_surface_destroy(image_);
  image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  if (cairo_surface_status(image_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(std::exchange(image_, nullptr));
    return false;
  }
  cairo_surface_set_device_scale(image_, scale, scale);
  scale_ = scale;
  kept_.reset();
  return true;
}

cairo_t* BarCanvas::begin(const CanvasArea& area) {
  const int width = gtk_widget_get_allocated_width(window_), height = gtk_widget_get_allocated_height(window_);
  if (width <= 0 || height <= 0 || !image_fits(width, height, gtk_widget_get_scale_factor(window_))) return nullptr;
  cairo_surface_mark_dirty(image_);  // the pixels may have been written directly
  cairo_t* cr = cairo_create(image_);
  cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  cairo_clip(cr);
  return cr;
}

PixelImage BarCanvas::pixels() {
  if (!image_) return {};
  cairo_surface_flush(image_);
  return {cairo_image_surface_get_data(image_), cairo_image_surface_get_width(image_),
          cairo_image_surface_get_height(image_), cairo_image_surface_get_stride(image_)};
}

void BarCanvas::keep(const CanvasArea& area) {
  const PixelImage image = pixels();
  const int left = std::clamp(area.x * scale_, 0, image.width), right = std::clamp((area.x + area.width) * scale_, 0, image.width);
  const int top = std::clamp(area.y * scale_, 0, image.height), bottom = std::clamp((area.y + area.height) * scale_, 0, image.height);
  if (!image.data || right <= left || bottom <= top) return kept_.reset();
  Kept kept{left, top, right - left, bottom - top, {}};
  kept.rows.resize(static_cast<std::size_t>(kept.width) * 4 * kept.height);
  for (int y = 0; y < kept.height; ++y)
    std::memcpy(kept.rows.data() + static_cast<std::size_t>(y) * kept.width * 4,
                image.data + static_cast<std::ptrdiff_t>(top + y) * image.stride + 4 * left, static_cast<std::size_t>(kept.width) * 4);
  kept_ = std::move(kept);
}

bool BarCanvas::restore() {
  const PixelImage image = pixels();
  if (!kept_ || !image.data) return false;
  for (int y = 0; y < kept_->height; ++y)
    std::memcpy(image.data + static_cast<std::ptrdiff_t>(kept_->y + y) * image.stride + 4 * kept_->x,
                kept_->rows.data() + static_cast<std::size_t>(y) * kept_->width * 4, static_cast<std::size_t>(kept_->width) * 4);
  cairo_surface_mark_dirty(image_);
  return true;
}

// One PutImage request of the area's pixels: the image's ARGB words are what a window of depth 24
// or 32 takes (the server ignores the alpha byte of a depth-24 one).
bool BarCanvas::put(const CanvasArea& area) {
  GdkWindow* window = gtk_widget_get_window(window_);
  if (!image_ || !window) return true;  // it is drawn whole when it shows
  if (!GDK_IS_X11_WINDOW(window)) return false;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  if (target_ != GDK_WINDOW_XID(window)) {
    forget_window();
    display_ = display;
    target_ = GDK_WINDOW_XID(window);
    context_ = XCreateGC(display, target_, 0, nullptr);
  }
  GdkVisual* visual = gdk_window_get_visual(window);
  const int depth = gdk_visual_get_depth(visual);
  guint32 red = 0, green = 0, blue = 0;
  gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
  gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
  gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
  if ((depth != 24 && depth != 32) || red != 0xff0000 || green != 0xff00 || blue != 0xff) return false;
  cairo_surface_flush(image_);
  const int width = cairo_image_surface_get_width(image_), height = cairo_image_surface_get_height(image_);
  XImage* picture = XCreateImage(display, gdk_x11_visual_get_xvisual(visual), static_cast<unsigned>(depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(cairo_image_surface_get_data(image_)),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                 cairo_image_surface_get_stride(image_));
  if (!picture) return false;
  // The pixels are in this machine's byte order; Xlib turns them where the server's differs.
  const std::uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  picture->byte_order = first ? LSBFirst : MSBFirst;
  const int scale = scale_;
  const int left = std::clamp(area.x * scale, 0, width), top = std::clamp(area.y * scale, 0, height);
  const int right = std::clamp((area.x + area.width) * scale, 0, width);
  const int bottom = std::clamp((area.y + area.height) * scale, 0, height);
  if (right > left && bottom > top)
    XPutImage(display, target_, static_cast<GC>(context_), picture, left, top, left, top,
              static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top));
  picture->data = nullptr;  // the pixels stay the image's
  XDestroyImage(picture);
  XFlush(display);
  return true;
}

void BarCanvas::paint(cairo_t* cr) {
  if (!image_) return;
  cairo_surface_mark_dirty(image_);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, image_, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

void BarCanvas::forget_window() {
  if (context_) XFreeGC(static_cast<Display*>(display_), static_cast<GC>(context_));
  context_ = nullptr;
  display_ = nullptr;
  target_ = 0;
}

}  // namespace quintava::platform::lnx
