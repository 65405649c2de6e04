/*
 * Turns a picture drawn as text into raw RGBA bytes, afresh on each call. load_default_icon walks
 * the rows from the top and passes each character to rgba_of, whose four bytes go onto the end of
 * the buffer. No state is kept and no file is read, so the result always holds an image.
 */
#include "platform/machine/embedded_icon.h"

#include <array>
#include <string_view>

namespace quintava::platform {
namespace {

// One character per pixel: '.' transparent, 'm' mint, 'd' the mint's darker rim, 'w' white.
constexpr std::array<std::string_view, 32> kPixels{
    "................................",
    "......dddddddddddddddddddd......",
    "....dddmmmmmmmmmmmmmmmmmmddd....",
    "...ddmmmmmmmmmmmmmmmmmmmmmmdd...",
    "..ddmmmmmmmmmmmmmmmmmmmmmmmmdd..",
    "..dmmmmmmmmmmmmmmmmmmmmmmmmmmd..",
    ".ddmmmmmmmmmmmwwwwmmmmmmmmmmmdd.",
    ".dmmmmmmmmmmmwwwwwwmmmmmmmmmmmd.",
    ".dmmmmmmmmmmwwwwwwwwmmmmmmmmmmd.",
    ".dmmmmmmmmmmwwwwwwwwmmmmmmmmmmd.",
    ".dmmmmmmmmmmwwwwwwwwmmmmmmmmmmd.",
    ".dmmmmmmmmmmwwwwwwwwmmmmmmmmmmd.",
    ".dmmmmmmmmmmwwwwwwwwmmmmmmmmmmd.",
    ".dmmmmmmmmmmwwwwwwwwmmmmmmmmmmd.",
    ".dmmmmmmwwmmwwwwwwwwmmwwmmmmmmd.",
    ".dmmmmmmwwmmwwwwwwwwmmwwmmmmmmd.",
    ".dmmmmmmwwmmwwwwwwwwmmwwmmmmmmd.",
    ".dmmmmmmmwwmwwwwwwwwmwwmmmmmmmd.",
    ".dmmmmmmmwwmmwwwwwwmmwwmmmmmmmd.",
    ".dmmmmmmmmwwmmmmmmmmwwmmmmmmmmd.",
    ".dmmmmmmmmmwwwmmmmwwwmmmmmmmmmd.",
    ".dmmmmmmmmmmmwwwwwwmmmmmmmmmmmd.",
    ".dmmmmmmmmmmmmmwwmmmmmmmmmmmmmd.",
    ".dmmmmmmmmmmmmmwwmmmmmmmmmmmmmd.",
    ".dmmmmmmmmmmmmmwwmmmmmmmmmmmmmd.",
    ".ddmmmmmmmmwwwwwwwwwwmmmmmmmmdd.",
    "..dmmmmmmmmwwwwwwwwwwmmmmmmmmd..",
    "..ddmmmmmmmmmmmmmmmmmmmmmmmmdd..",
    "...ddmmmmmmmmmmmmmmmmmmmmmmdd...",
    "....dddmmmmmmmmmmmmmmmmmmddd....",
    "......dddddddddddddddddddd......",
    "................................",
};

constexpr std::array<std::uint8_t, 4> rgba_of(char c) {
  switch (c) {
    case 'm': return {0x2E, 0xB8, 0x96, 0xFF};
    case 'd': return {0x1F, 0x8C, 0x72, 0xFF};
    case 'w': return {0xFF, 0xFF, 0xFF, 0xFF};
    // Takes '.' and also any character without a case above, so a mistyped letter shows as a
    // transparent pixel.
    default: return {0, 0, 0, 0};
  }
}

}  // namespace

std::optional<IconImage> EmbeddedIcon::load_default_icon() const {
  // The width comes from the first row alone: a row of another length would shift every pixel
  // after it.
  IconImage image{static_cast<int>(kPixels[0].size()), static_cast<int>(kPixels.size()), {}};
  image.rgba.reserve(static_cast<std::size_t>(image.width * image.height) * 4);
  // Pixel (x, y) starts at byte (y * 32 + x) * 4: the first 'd', at x 6 in row 1, is at 152.
  for (auto row : kPixels)
    for (char c : row)
      for (auto channel : rgba_of(c)) image.rgba.push_back(channel);
  return image;
}

}  // namespace quintava::platform
