#pragma once
// The recording bar's pixels, kept in the program's memory: a frame is drawn into an image the size
// of the window and only the part it changed is put on the X window, straight through Xlib. GTK's
// paint cycle (a frame clock, a double buffer on the server and one X request per drawing step)
// cost several times the drawing itself at 30 frames a second; exposures still come through GTK
// and are painted from the image. Lives on the event-loop thread.
#include <optional>
#include <vector>

#include "platform/linux/wave_raster.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _GtkWidget GtkWidget;

namespace quintava::platform::lnx {

// A rectangle in window units.
struct CanvasArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// The smallest rectangle holding both (an empty one holds nothing).
CanvasArea united(const CanvasArea& a, const CanvasArea& b);

class BarCanvas {
 public:
  explicit BarCanvas(GtkWidget* window) : window_(window) {}
  ~BarCanvas();
  BarCanvas(const BarCanvas&) = delete;
  BarCanvas& operator=(const BarCanvas&) = delete;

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
  // Puts `area` of the image on the window, when the window is realized; it shows once mapped.
  // False when the window's depth takes no ARGB words (GTK must then draw it, from paint()).
  bool put(const CanvasArea& area);
  // Paints the image with GTK's context (an exposure: GTK clips it to what was exposed).
  void paint(cairo_t* cr);
  // Lets go of the window's X surface (the window is unrealized; a new one comes with its new X window).
  void forget_window();

 private:
  bool image_fits(int width, int height, int scale);

  GtkWidget* window_;
  cairo_surface_t* image_ = nullptr;
  int scale_ = 1;
  struct Kept {
    int x, y, width, height;  // pixels
    std::vector<unsigned char> rows;
  };
  std::optional<Kept> kept_;
  // The X window the image goes to, and the graphics context its pictures are put with.
  void* display_ = nullptr;  // Display
  unsigned long target_ = 0;
  void* context_ = nullptr;  // GC
};

}  // namespace quintava::platform::lnx
