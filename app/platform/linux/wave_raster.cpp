#include "platform/linux/wave_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quintava::platform::lnx {
namespace {

// The box less its corners' radius: a point lies in the round box when it is within the radius of it.
struct Core {
  double left, top, right, bottom, radius_squared;

  bool inside(double x, double y) const {
    const double dx = std::max({left - x, 0.0, x - right});
    const double dy = std::max({top - y, 0.0, y - bottom});
    return dx * dx + dy * dy <= radius_squared;
  }
};

// The share of pixel (px, py) the box covers: whole when its four corners are in (the box is
// convex), else counted at 4 x 4 points.
double coverage(const Core& core, int px, int py) {
  if (core.inside(px, py) && core.inside(px + 1, py) && core.inside(px, py + 1) && core.inside(px + 1, py + 1))
    return 1;
  int in = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) in += core.inside(px + 0.125 + 0.25 * i, py + 0.125 + 0.25 * j);
  return in / 16.0;
}

std::uint32_t over(std::uint32_t under, const double colour[3], double alpha) {
  const double keep = 1 - alpha;
  const auto channel = [&](int shift, double value) {
    const double mixed = value * alpha + ((under >> shift) & 0xff) * keep;
    return static_cast<std::uint32_t>(std::lround(std::min(255.0, mixed))) << shift;
  };
  return channel(24, 255) | channel(16, colour[0]) | channel(8, colour[1]) | channel(0, colour[2]);
}

}  // namespace

void paint_round_box(const PixelImage& image, const RoundBox& box, const BarColour& colour, double alpha) {
  if (box.width <= 0 || box.height <= 0 || alpha <= 0 || !image.data) return;
  const double radius = std::min(box.width, box.height) / 2;
  const Core core{box.x + radius, box.y + radius, box.x + box.width - radius, box.y + box.height - radius,
                  radius * radius};
  const double rgb[3] = {colour.red, colour.green, colour.blue};
  const int left = std::max(0, static_cast<int>(std::floor(box.x)));
  const int top = std::max(0, static_cast<int>(std::floor(box.y)));
  const int right = std::min(image.width, static_cast<int>(std::ceil(box.x + box.width)));
  const int bottom = std::min(image.height, static_cast<int>(std::ceil(box.y + box.height)));
  for (int y = top; y < bottom; ++y) {
    unsigned char* row = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
    for (int x = left; x < right; ++x) {
      const double share = coverage(core, x, y);
      if (share <= 0) continue;
      std::uint32_t pixel;
      std::memcpy(&pixel, row + 4 * x, 4);
      pixel = over(pixel, rgb, alpha * share);
      std::memcpy(row + 4 * x, &pixel, 4);
    }
  }
}

}  // namespace quintava::platform::lnx
