#pragma once
// Rounded boxes put straight into the pixels of an ARGB32 image (premultiplied, as cairo keeps
// them): the recording bar's wave, fifteen small boxes drawn 30 times a second, for which cairo's
// general path filling cost several times as much. A pixel's coverage is sampled 4 x 4 times where
// the box's edge crosses it.
#include "platform/linux/bar_look.h"

namespace quintava::platform::lnx {

struct PixelImage {
  unsigned char* data = nullptr;
  int width = 0, height = 0, stride = 0;
};

// A box in pixels, with round corners of radius min(width, height) / 2 (a capsule).
struct RoundBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// Paints the box in the colour at `alpha` over the image's pixels (those inside the image only).
void paint_round_box(const PixelImage& image, const RoundBox& box, const BarColour& colour, double alpha);

}  // namespace quintava::platform::lnx
