#pragma once
// The recording bar's pixels, kept in the program's memory: a frame is drawn into an image the size
// of the window and only the part it changed is put on the X window, with PutImage requests on a
// connection of the canvas's own (XCB: its errors, such as a window that went meanwhile, stay
// with it). GTK's paint cycle (a frame clock, a double buffer on the server and one X request per
// drawing step) cost several times the drawing itself at 30 frames a second; GTK only hands on the
// exposures, which are put from the image. Used by the bar's thread alone.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/wave_raster.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace quintava::platform::lnx {

class XConnection;

// A rectangle in window units.
struct CanvasArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// The smallest rectangle holding both (an empty one holds nothing).
CanvasArea united(const CanvasArea& a, const CanvasArea& b);

// A copy of the canvas's image (with its scale), for GTK to paint where the canvas cannot put it.
using CanvasPicture = std::shared_ptr<cairo_surface_t>;

// The X window the canvas shows on, as GTK made it.
struct CanvasTarget {
  bool realized = false;
  std::uint32_t window = 0;  // its X window; 0 where GTK draws on another kind of display
  int width = 0, height = 0;  // window units
  int scale = 1;              // pixels to a unit
  int depth = 0;
  // Whether its visual takes the image's words as they are: red, green and blue in the low three bytes.
  bool argb_words = false;
};

class BarCanvas {
 public:
  BarCanvas();
  ~BarCanvas();
  BarCanvas(const BarCanvas&) = delete;
  BarCanvas& operator=(const BarCanvas&) = delete;

  // The window the canvas is for; a new one (or none) lets go of the X resources for the last.
  void set_target(const CanvasTarget& target);
  // A drawing context on the image in window units, clipped to `area`; the caller destroys it.
  // Nothing (nullptr) when the window has no size yet or the image cannot be made.
  cairo_t* begin(const CanvasArea& area);
  // The image's pixels, for drawing into them directly (after begin(); empty before).
  PixelImage pixels();
  int pixel_scale() const { return scale_; }
  // Keeps the pixels of `area` as they are now (what stands under the wave), to start again from.
  void keep(const CanvasArea& area);
  // Puts the kept pixels back; false when none are kept.
  bool restore();
  void drop_kept() { kept_.reset(); }
  // Puts `area` of the image on the window, when it is realized; it shows once mapped. False when
  // the window's visual takes no ARGB words or the display does not answer (GTK must then paint
  // it, from a picture).
  bool put(const CanvasArea& area);
  // A copy of the image as it stands; nothing before the first frame.
  CanvasPicture picture() const;

 private:
  bool image_fits(int width, int height, int scale);
  bool connected();
  void forget_window();
  void drop_errors();

  CanvasTarget target_;
  cairo_surface_t* image_ = nullptr;
  int scale_ = 1;
  struct Kept {
    int x, y, width, height;  // pixels
    std::vector<unsigned char> rows;
  };
  std::optional<Kept> kept_;
  std::unique_ptr<XConnection> x_;
  std::uint32_t context_ = 0;  // the graphics context the target's pictures are put with
  std::vector<std::uint32_t> band_;  // the rows of one PutImage request
  int puts_unread_ = 0;               // puts since the connection's errors were last read
};

}  // namespace quintava::platform::lnx
