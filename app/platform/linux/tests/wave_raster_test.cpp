#include "platform/linux/wave_raster.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quintava::platform::lnx {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// An image filled with the bar's opaque capsule colour, as the wave's pixels stand before it is drawn.
Surface backdrop(int width, int height) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), &cairo_surface_destroy);
  cairo_t* cr = cairo_create(surface.get());
  cairo_set_source_rgb(cr, 14 / 255.0, 16 / 255.0, 22 / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return surface;
}

void cairo_round_box(cairo_surface_t* surface, const RoundBox& box, const BarColour& colour, double alpha) {
  cairo_t* cr = cairo_create(surface);
  cairo_set_tolerance(cr, 0.01);  // round arcs, not the polygons of its default
  const double r = std::min(box.width, box.height) / 2, pi = 3.14159265358979323846;
  cairo_new_sub_path(cr);
  cairo_arc(cr, box.x + box.width - r, box.y + r, r, -pi / 2, 0);
  cairo_arc(cr, box.x + box.width - r, box.y + box.height - r, r, 0, pi / 2);
  cairo_arc(cr, box.x + r, box.y + box.height - r, r, pi / 2, pi);
  cairo_arc(cr, box.x + r, box.y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, colour.red / 255, colour.green / 255, colour.blue / 255, alpha);
  cairo_fill(cr);
  cairo_destroy(cr);
}

// The wave's boxes put into pixels look as cairo fills them: the same colour inside, the same
// shading along the edges (within the error of 16 samples a pixel), nothing outside, and a box
// that crosses the image's edge is cut there.
TEST(WaveRaster, BoxesLookAsCairoFillsThem) {
  struct Case {
    RoundBox box;
    BarColour colour;
    double alpha;
  };
  const Case cases[] = {
      {{4, 4, 3, 18}, {94, 230, 194}, 1},           // a tall bar on whole pixels
      {{10.25, 3.6, 3, 12.7}, {255, 255, 255}, 0.55},  // on fractions of pixels, see-through
      {{2.5, 8, 6, 6}, {184, 148, 255}, 0.8},        // as high as wide: a circle
      {{20.7, 5.3, 4.2, 3.1}, {255, 111, 181}, 1},   // wider than high
      {{-1.5, -2, 3, 9}, {255, 184, 82}, 0.7},       // over the image's top-left corner
      {{28.5, 20, 3, 9}, {255, 184, 82}, 0.7},       // over its bottom-right corner
  };
  constexpr int width = 30, height = 24;
  for (const auto& c : cases) {
    Surface ours = backdrop(width, height), theirs = backdrop(width, height);
    cairo_surface_flush(ours.get());
    const PixelImage image{cairo_image_surface_get_data(ours.get()), width, height,
                           cairo_image_surface_get_stride(ours.get())};
    paint_round_box(image, c.box, c.colour, c.alpha);
    cairo_round_box(theirs.get(), c.box, c.colour, c.alpha);
    cairo_surface_flush(theirs.get());
    const unsigned char* expected = cairo_image_surface_get_data(theirs.get());
    int worst = 0;
    double green = 0;  // how much the box changed the green channel in all
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        for (int channel = 0; channel < 4; ++channel) {
          const std::size_t at = static_cast<std::size_t>(y) * image.stride + 4 * x + channel;
          worst = std::max(worst, std::abs(int(image.data[at]) - int(expected[at])));
        }
        green += int(image.data[static_cast<std::size_t>(y) * image.stride + 4 * x + 1]) - 16;
      }
    const std::string label = std::to_string(c.box.x) + "," + std::to_string(c.box.y);
    // An edge pixel differs from cairo's by no more than their different sampling gives.
    EXPECT_LE(worst, 32) << label;
    // Within the image, the box covers its exact area, w h - (4 - pi) r^2, give or take a sixteenth
    // of a pixel along its edge (the samples' grain).
    const bool whole = c.box.x >= 0 && c.box.y >= 0 && c.box.x + c.box.width <= width &&
                       c.box.y + c.box.height <= height;
    if (whole) {
      const double r = std::min(c.box.width, c.box.height) / 2;
      const double pi = 3.14159265358979323846;
      const double area = c.box.width * c.box.height - (4 - pi) * r * r;
      const double edge = 2 * (c.box.width + c.box.height) - (8 - 2 * pi) * r;
      const double ink = c.alpha * (c.colour.green - 16);
      EXPECT_NEAR(green, area * ink, edge / 16 * ink) << label;
    }
  }
}

}  // namespace
}  // namespace quintava::platform::lnx
