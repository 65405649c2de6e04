#pragma once
// The recording bar drawn with cairo and pango: the capsule, the wave, the texts, and where a
// compositing manager blends the window, the capsule's shadow and the glow under it. Measures the
// texts it draws (their layouts are kept until the text changes). One thread at a time.
#include <memory>
#include <string>

#include "platform/linux/bar_canvas.h"
#include "platform/linux/bar_look.h"
#include "platform/linux/wave_raster.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;

namespace quintava::platform::lnx {

// One frame of the bar: its state, the level shown, the time of the frame and the transition.
struct BarFrame {
  const BarState* state = nullptr;
  double t = 0;
  double shown = 0;
  BarFade fade;
  double glow = 0;  // the glow's opacity as it stands in its own transition
};

class BarPainter {
 public:
  BarPainter();
  ~BarPainter();
  BarPainter(const BarPainter&) = delete;
  BarPainter& operator=(const BarPainter&) = delete;

  // The capsule's layout for the state in a window of the given size.
  BarLayout layout(const BarState& state, double window_width, double window_height);
  // Draws a frame over the whole window. `blended`: a see-through window (shadow and glow, clear
  // around the capsule); otherwise an opaque one cut to the capsule. `wave`: with the wave (a bar at
  // rest leaves it to put_wave, which draws it over what stands under it).
  void draw(cairo_t* cr, const BarFrame& frame, double window_width, double window_height, bool blended,
            bool wave = true);
  // The wave of a bar at rest (fully shown), put into the image's pixels (`pixel_scale` to a window unit).
  void put_wave(const PixelImage& image, double pixel_scale, const BarFrame& frame, const BarLayout& layout);
  // The part of the window the wave covers, in whole units.
  CanvasArea wave_area(const BarFrame& frame, const BarLayout& layout) const;

 private:
  PangoLayout* text(PangoLayout*& layout, const std::string& markup_free, const std::string& font, std::string& kept);
  void draw_texts(cairo_t* cr, const BarState& state, const BarLayout& layout);
  void draw_wave(cairo_t* cr, const BarFrame& frame, const BarLayout& layout);
  cairo_surface_t* shadow(int width);
  cairo_surface_t* glow();

  PangoContext* context_ = nullptr;
  PangoLayout* tag_ = nullptr;
  PangoLayout* message_ = nullptr;
  PangoLayout* timer_ = nullptr;
  std::string tag_text_, message_text_, timer_text_;
  double tag_width_ = 0, message_width_ = 0, timer_width_ = 0;
  double message_cut_ = -1;  // the width the message is cut to (-1: not cut)
  cairo_surface_t* shadow_ = nullptr;
  int shadow_width_ = -1;
  cairo_surface_t* glow_ = nullptr;
};

}  // namespace quintava::platform::lnx
