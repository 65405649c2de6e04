/*
 * Draws into a cairo image in memory and sends areas of it to an X window. set_target gives the
 * size, scale and window; begin then makes the image fit and hands out a clipped drawing context,
 * and put sends the pixels to the server in bands of rows. keep and restore save and bring back
 * one rectangle of the image. Callers give areas in unscaled units, while the image, the kept
 * rectangle and the requests count device pixels, which are those units times scale_.
 */
#include "platform/linux/bar_canvas.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/linux/x_connection.h"

namespace quintava::platform::lnx {

// An empty area adds nothing, so its position must not stretch the result. Otherwise the smallest
// rectangle around both: {0, 0, 10, 10} and {20, 5, 10, 10} give {0, 0, 30, 15}.
CanvasArea united(const CanvasArea& a, const CanvasArea& b) {
  if (a.width <= 0 || a.height <= 0) return b;
  if (b.width <= 0 || b.height <= 0) return a;
  const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
  return {left, top, right - left, bottom - top};
}

BarCanvas::BarCanvas() = default;

BarCanvas::~BarCanvas() {
  forget_window();
  if (image_) cairo_surface_destroy(image_);
}

// Reuses the image while its pixel size matches: 300 by 40 at scale 2 needs 600 by 80. A new image
// starts transparent, and the kept rectangle is dropped because its pixels and position belong to
// the old one.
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

// The caller owns the returned context and must destroy it. Null when the target has no size or
// the image cannot be made.
cairo_t* BarCanvas::begin(const CanvasArea& area) {
  if (target_.width <= 0 || target_.height <= 0 || !image_fits(target_.width, target_.height, std::max(1, target_.scale)))
    return nullptr;
  cairo_surface_mark_dirty(image_);  // the pixels may have been written directly
  cairo_t* cr = cairo_create(image_);
  cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  cairo_clip(cr);
  return cr;
}

PixelImage BarCanvas::pixels() {
  if (!image_) return {};
  // Cairo may hold back drawing, so it is flushed before the memory is read or written directly.
  cairo_surface_flush(image_);
  return {cairo_image_surface_get_data(image_), cairo_image_surface_get_width(image_),
          cairo_image_surface_get_height(image_), cairo_image_surface_get_stride(image_)};
}

// Clamps the area to the image: at scale 2, x -5 with width 20 runs from pixel 0 to 30. An area
// wholly outside clears what was kept before.
void BarCanvas::keep(const CanvasArea& area) {
  const PixelImage image = pixels();
  const int left = std::clamp(area.x * scale_, 0, image.width), right = std::clamp((area.x + area.width) * scale_, 0, image.width);
  const int top = std::clamp(area.y * scale_, 0, image.height), bottom = std::clamp((area.y + area.height) * scale_, 0, image.height);
  if (!image.data || right <= left || bottom <= top) return kept_.reset();
  Kept kept{left, top, right - left, bottom - top, {}};
  // Rows are packed at 4 bytes a pixel, without the padding the image's stride may have.
  kept.rows.resize(static_cast<std::size_t>(kept.width) * 4 * kept.height);
  for (int y = 0; y < kept.height; ++y)
    std::memcpy(kept.rows.data() + static_cast<std::size_t>(y) * kept.width * 4,
                image.data + static_cast<std::ptrdiff_t>(top + y) * image.stride + 4 * left, static_cast<std::size_t>(kept.width) * 4);
  kept_ = std::move(kept);
}

// The kept rectangle stays, so it can be restored repeatedly. It needs no clamping here, since
// image_fits drops it whenever it makes a new image.
bool BarCanvas::restore() {
  const PixelImage image = pixels();
  if (!kept_ || !image.data) return false;
  for (int y = 0; y < kept_->height; ++y)
    std::memcpy(image.data + static_cast<std::ptrdiff_t>(kept_->y + y) * image.stride + 4 * kept_->x,
                kept_->rows.data() + static_cast<std::size_t>(y) * kept_->width * 4, static_cast<std::size_t>(kept_->width) * 4);
  cairo_surface_mark_dirty(image_);
  return true;
}

void BarCanvas::set_target(const CanvasTarget& target) {
  // A graphics context serves only drawables of the depth it was made for, so put makes another
  // for the new window.
  if (target.window != target_.window || target.depth != target_.depth) forget_window();
  target_ = target;
}

bool BarCanvas::connected() {
  if (x_ && !x_->broken()) return true;
  context_ = 0;  // it went with the connection
  return !reopen_if_broken(x_, [](XConnection& x) -> std::optional<std::string> {
    // Sends the query for the request limit ahead; put collects the answer.
    xcb_prefetch_maximum_request_length(x.get());
    return std::nullopt;
  });
}

namespace {

// Whether the server keeps pixels of `depth` in 32-bit words (24 and 32 do, on every server seen).
bool words_of_depth(const xcb_setup_t* setup, int depth) {
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats))
    if (formats.data->depth == depth) return formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
  return false;
}

}  // namespace

// PutImage requests of the area's pixels, as many as the server's request limit needs: the image's
// ARGB words are what a window of depth 24 or 32 takes (the server ignores the alpha byte of a
// depth-24 one), turned where the server's byte order is not this machine's.
bool BarCanvas::put(const CanvasArea& area) {
  if (!image_ || !target_.realized) return true;  // it is drawn whole when it shows
  if (!target_.window || !target_.argb_words || (target_.depth != 24 && target_.depth != 32) || !connected()) return false;
  xcb_connection_t* c = x_->get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (!words_of_depth(setup, target_.depth)) return false;
  if (!context_) {
    context_ = xcb_generate_id(c);
    xcb_create_gc(c, context_, target_.window, 0, nullptr);
  }
  cairo_surface_flush(image_);
  const int width = cairo_image_surface_get_width(image_), height = cairo_image_surface_get_height(image_);
  const int left = std::clamp(area.x * scale_, 0, width), top = std::clamp(area.y * scale_, 0, height);
  const int right = std::clamp((area.x + area.width) * scale_, 0, width);
  const int bottom = std::clamp((area.y + area.height) * scale_, 0, height);
  if (right <= left || bottom <= top) return true;
  const bool turn = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != (std::endian::native == std::endian::little);
  const unsigned char* data = cairo_image_surface_get_data(image_);
  const int stride = cairo_image_surface_get_stride(image_);
  const std::size_t row_words = static_cast<std::size_t>(right - left);
  const std::size_t request_bytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  // Rows per request, with 32 bytes left for its header. With a limit of 262140 bytes and rows of
  // 600 pixels (2400 bytes), 109 rows fit.
  const int band_rows = static_cast<int>(std::max<std::size_t>(1, (request_bytes - 32) / (row_words * 4)));
  for (int y = top; y < bottom; y += band_rows) {
    const int rows = std::min(band_rows, bottom - y);
    // Resized for each band, as the last may be shorter and the size gives the request's data
    // length.
    band_.resize(row_words * static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
      std::uint32_t* to = band_.data() + row_words * static_cast<std::size_t>(row);
      std::memcpy(to, data + static_cast<std::ptrdiff_t>(y + row) * stride + 4 * left, row_words * 4);
      if (turn)
        for (std::size_t i = 0; i < row_words; ++i) to[i] = __builtin_bswap32(to[i]);
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, target_.window, context_, static_cast<std::uint16_t>(row_words),
                  static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(left), static_cast<std::int16_t>(y), 0,
                  static_cast<std::uint8_t>(target_.depth), static_cast<std::uint32_t>(band_.size() * 4),
                  reinterpret_cast<const std::uint8_t*>(band_.data()));
  }
  xcb_flush(c);
  // Nothing comes on this connection but errors (a window destroyed meanwhile), read and dropped now
  // and then rather than at each frame.
  if (++puts_unread_ >= 64) drop_errors();
  return true;
}

void BarCanvas::drop_errors() {
  puts_unread_ = 0;
  if (!x_ || x_->broken()) return;
  // Polling does not wait: it ends when no event is queued, and XcbPtr frees each one read.
  while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(x_->get())}) {
  }
}

// A full copy with its own pixels, so later drawing on the canvas does not change it. It carries
// the same device scale, and is null when there is no image or the copy cannot be made.
CanvasPicture BarCanvas::picture() const {
  if (!image_) return nullptr;
  cairo_surface_flush(image_);
  const int width = cairo_image_surface_get_width(image_), height = cairo_image_surface_get_height(image_);
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(copy);
    return nullptr;
  }
  cairo_surface_flush(copy);
  const int from_stride = cairo_image_surface_get_stride(image_), to_stride = cairo_image_surface_get_stride(copy);
  const unsigned char* from = cairo_image_surface_get_data(image_);
  unsigned char* to = cairo_image_surface_get_data(copy);
  for (int y = 0; y < height; ++y)
    std::memcpy(to + static_cast<std::ptrdiff_t>(y) * to_stride, from + static_cast<std::ptrdiff_t>(y) * from_stride,
                static_cast<std::size_t>(width) * 4);
  cairo_surface_mark_dirty(copy);
  cairo_surface_set_device_scale(copy, scale_, scale_);
  return CanvasPicture(copy, cairo_surface_destroy);
}

void BarCanvas::forget_window() {
  // The context can be freed only over the connection that made it; when that is broken, just the
  // id is forgotten.
  if (context_ && x_ && !x_->broken()) {
    xcb_free_gc(x_->get(), context_);
    xcb_flush(x_->get());
  }
  drop_errors();
  context_ = 0;
}

}  // namespace quintava::platform::lnx
