// The bar as the program draws it, against the table of cases its page is tested with too
// (ui/tests/fixtures/bar-cases.json): for each state as it reaches the bar, at a time, the capsule's
// box, the accent, the wave's bars (height, colour and opacity, read from their pixels as the page's
// canvas is read), the glow, the tag, the clock and the message with its cut.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/bar_drawing.h"
#include "platform/linux/bar_look.h"
#include "platform/linux/tests/bar_states.h"
#include "platform/linux/wave_raster.h"

namespace quintava::platform::lnx {
namespace {

using nlohmann::json;
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The one place that turns a state as it reaches the page (a whole PillState object) into the
// native bar's input.
BarState bar_state_of(const json& pill_state) {
  BarState state;
  state.set(pill_of(pill_state.dump()));
  return state;
}

std::string hex_of(const BarColour& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround(c.red)),
                static_cast<int>(std::lround(c.green)), static_cast<int>(std::lround(c.blue)));
  return text;
}

int channel(const std::string& hex, int at) { return std::stoi(hex.substr(1 + 2 * at, 2), nullptr, 16); }

// The state's whole bar drawn at rest in its window, see-through around it.
Surface drawn(BarPainter& painter, const BarFrame& frame, int width, int height) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), &cairo_surface_destroy);
  cairo_t* cr = cairo_create(surface.get());
  painter.draw(cr, frame, width, height, true);
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  return surface;
}

double alpha_at(cairo_surface_t* surface, int x, int y) {
  const unsigned char* pixel = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + 4 * x;
  std::uint32_t word;
  std::memcpy(&word, pixel, 4);
  return (word >> 24) / 255.0;
}

// The capsule's box where the drawing is at least half opaque: its ends along its middle row, its
// edges along its middle column. Nothing when nothing is drawn there.
std::optional<std::array<double, 4>> capsule_box(cairo_surface_t* surface, double middle_x, double middle_y) {
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const int row = static_cast<int>(middle_y), column = static_cast<int>(middle_x);
  int left = -1, right = -1, top = -1, bottom = -1;
  for (int x = 0; x < width; ++x)
    if (alpha_at(surface, x, row) >= 0.5) {
      if (left < 0) left = x;
      right = x;
    }
  for (int y = 0; y < height; ++y)
    if (alpha_at(surface, column, y) >= 0.5) {
      if (top < 0) top = y;
      bottom = y;
    }
  if (left < 0 || top < 0) return std::nullopt;
  return std::array<double, 4>{double(left), double(top), double(right + 1 - left), double(bottom + 1 - top)};
}

struct SeenBar {
  double height;  // in the wave's units
  std::string colour;
  double alpha;
};

// The wave put into pixels at twice its size, as the page's canvas holds it, and read as the page's
// test reads that canvas: per bar, the rows its middle column covers, and the colour at mid-height.
std::vector<SeenBar> wave_bars_seen(BarPainter& painter, const BarFrame& frame, BarLayout layout) {
  const int width = static_cast<int>(2 * wave_width), height = static_cast<int>(2 * wave_height);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), &cairo_surface_destroy);
  // The wave alone, at the image's origin and unscaled.
  layout.wave_x = 0;
  layout.y = -(layout.height - wave_height) / 2;
  layout.origin_x = layout.origin_y = 0;
  BarFrame flat = frame;
  flat.fade.scale = 1;
  cairo_surface_flush(surface.get());
  const PixelImage image{cairo_image_surface_get_data(surface.get()), width, height,
                         cairo_image_surface_get_stride(surface.get())};
  painter.put_wave(image, 2, flat, layout);
  std::vector<SeenBar> bars;
  for (int i = 0; i < wave_bars; ++i) {
    const int x = static_cast<int>(2 * (pill_look::wave::spacing * i + pill_look::wave::bar_width / 2));
    int rows = 0;
    for (int y = 0; y < height; ++y) rows += alpha_at(surface.get(), x, y) > 0;
    std::uint32_t word;
    std::memcpy(&word, image.data + (height / 2) * image.stride + 4 * x, 4);
    const double a = (word >> 24) / 255.0;
    const auto straight = [a](std::uint32_t c) { return a > 0 ? std::min(255.0, c / a) : 0.0; };
    bars.push_back({rows / 2.0, hex_of({straight((word >> 16) & 255), straight((word >> 8) & 255), straight(word & 255)}), a});
  }
  return bars;
}

json read_cases() {
  std::ifstream in(QUINTAVA_BAR_CASES);
  EXPECT_TRUE(in) << QUINTAVA_BAR_CASES;
  return json::parse(in);
}

TEST(BarCases, TheBarDrawsEachStateOfTheTableAsThePageDoes) {
  const json table = read_cases();
  const double window_width = table.at("window").at("width"), window_height = table.at("window").at("height");
  const auto& tolerance = table.at("tolerance");
  ASSERT_FALSE(table.at("cases").empty());
  for (const json& c : table.at("cases")) {
    const std::string name = c.at("name");
    SCOPED_TRACE(name);
    const BarState state = bar_state_of(c.at("state"));
    const double t = c.at("t");
    // The level shown has eased to its target by the frame at t, as the page's frames took it there.
    const double shown = state.level_target();
    BarPainter painter;
    BarFrame frame;
    frame.state = &state;
    frame.t = t;
    frame.shown = shown;
    frame.fade = fade_at(!state.hidden(), state.scale(), BarFade{}, 10, false);
    const BarLayout layout = painter.layout(state, window_width, window_height);

    // The capsule.
    const Surface whole = drawn(painter, frame, static_cast<int>(window_width), static_cast<int>(window_height));
    const auto box = capsule_box(whole.get(), window_width / 2, layout.origin_y - layout.height / 2 * state.scale());
    if (c.at("capsule").is_null()) {
      EXPECT_FALSE(box) << "the bar is off: nothing is drawn";
    } else {
      ASSERT_TRUE(box) << "the capsule is drawn";
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR((*box)[k], c.at("capsule")[k].get<double>(), tolerance.at("capsule").get<double>()) << "capsule " << k;
    }

    // The wave, its accent and the glow.
    if (c.at("accent").is_null()) {
      EXPECT_TRUE(state.message_mode());
    } else {
      EXPECT_EQ(hex_of(state.accent_at(t)), c.at("accent").get<std::string>());
    }
    EXPECT_DOUBLE_EQ(glow_opacity(state, shown), c.at("glow").get<double>());
    if (c.at("bars").is_null()) {
      EXPECT_LT(layout.wave_x, 0) << "no wave";
    } else {
      ASSERT_GE(layout.wave_x, 0) << "a wave";
      const auto seen = wave_bars_seen(painter, frame, layout);
      ASSERT_EQ(seen.size(), c.at("bars").size());
      for (std::size_t i = 0; i < seen.size(); ++i) {
        const json& want = c.at("bars")[i];
        EXPECT_NEAR(seen[i].height, want[0].get<double>(), tolerance.at("height").get<double>()) << "bar " << i;
        const std::string colour = want[1];
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(channel(seen[i].colour, k), channel(colour, k), tolerance.at("channel").get<double>())
              << "bar " << i << ": " << seen[i].colour << " for " << colour;
        EXPECT_NEAR(seen[i].alpha, want[2].get<double>(), tolerance.at("alpha").get<double>()) << "bar " << i;
      }
    }

    // The texts.
    EXPECT_EQ(layout.tag_x >= 0, c.at("tag").get<bool>());
    const auto timer = state.timer_text();
    EXPECT_EQ(timer.value_or(""), c.at("timer").is_null() ? "" : c.at("timer").get<std::string>());
    EXPECT_EQ(timer.has_value(), !c.at("timer").is_null());
    if (c.at("message").is_null()) {
      EXPECT_LT(layout.message_x, 0) << "no message";
    } else {
      EXPECT_GE(layout.message_x, 0) << "a message";
      EXPECT_EQ(state.message_text(), c.at("message").at("text").get<std::string>());
      EXPECT_EQ(layout.message_cut, c.at("message").at("cut").get<bool>());
    }
  }
}

}  // namespace
}  // namespace quintava::platform::lnx
