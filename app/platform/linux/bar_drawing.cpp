/*
 * Measures the bar's texts and paints its frames with cairo and pango. draw() first calls
 * layout(), which brings the kept text layouts up to date and passes their widths to lay_out; the
 * positions that come back place everything painted after. Glow, shadow, capsule, border, wave and
 * texts then go on in that order, each over the ones before. The wave can instead be written
 * straight into an image's pixels with put_wave(), using the same scaling about the layout's
 * origin as draw() gives cairo. Text layouts, widths and blurred surfaces are kept between frames
 * in the painter, so its calls must not overlap.
 */
#include "platform/linux/bar_drawing.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quintava::platform::lnx {
namespace {

namespace look = pill_look;

// A font list as pango reads it: the families, comma-separated.
template <std::size_t n>
std::string families(const std::array<std::string_view, n>& names) {
  std::string list;
  // The separator is added before each name but the first: "A" and "B" give "A,B", and an empty
  // array gives an empty string.
  for (const auto name : names) (list += list.empty() ? "" : ",") += name;
  return list;
}

const std::string text_font = families(look::fonts::text);
const std::string timer_font = families(look::fonts::timer);
// A blur(14px) filter blurs with a deviation of 14; a box shadow blurred 26 px with one of 13.
constexpr double glow_sigma = look::glow::blur, shadow_sigma = look::capsule::shadow::blur / 2;

// Adds a closed box to the path, which the caller then fills or strokes. Cairo's y axis points
// down, so the four arcs run clockwise from the top right corner, and cairo_arc itself draws the
// straight side from the end of one arc to the start of the next.
void rounded_box(cairo_t* cr, double x, double y, double width, double height, double radius) {
  // Half the shorter side is the most a corner can take: a box 10 by 40 with radius 20 gets 5,
  // which makes its ends half circles.
  radius = std::min({radius, width / 2, height / 2});
  const double pi = 3.14159265358979323846;
  // Without a new sub-path, a current point left by earlier drawing would be joined to the first
  // arc by a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -pi / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, pi / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, pi / 2, pi);
  cairo_arc(cr, x + radius, y + radius, radius, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// Channels come in on a scale of 0 to 255 and cairo takes 0 to 1, so 51 becomes 0.2; alpha is on
// cairo's scale already.
void set_colour(cairo_t* cr, const BarColour& c, double alpha) {
  cairo_set_source_rgba(cr, c.red / 255, c.green / 255, c.blue / 255, alpha);
}

void set_colour(cairo_t* cr, const look::Colour& c, double alpha) {
  set_colour(cr, BarColour{double(c.red), double(c.green), double(c.blue)}, alpha);
}

// Pango's weights are numbered as in CSS (400 normal, 700 bold), so the number is cast as it is,
// less any fraction.
PangoWeight weight(double css_weight) { return static_cast<PangoWeight>(static_cast<int>(css_weight)); }

// Three box blurs of an alpha image, near a Gaussian blur of deviation `sigma`.
void blur(cairo_surface_t* surface, double sigma) {
  // Cairo must finish its pending drawing before the bytes are touched directly, and be told
  // afterwards that they changed (the mark_dirty at the end).
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Three boxes of width w have together a variance of (w * w - 1) / 4; solved for w = 2 * radius
  // + 1 this gives the radius. A sigma of 14 gives 13.51, rounded to 14, so a box of 29 pixels.
  const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  std::vector<int> line(std::max(width, height));
  // Blurs `count` lines of `length` pixels, three rounds each; `at` maps a line and a position on
  // it to a byte, so that the same code serves rows and columns.
  const auto pass = [&](int count, int length, auto at) {
    for (int k = 0; k < count; ++k)
      for (int round = 0; round < 3; ++round) {
        // The results overwrite the line in place while the running sum still needs the old
        // values, hence the copy.
        for (int i = 0; i < length; ++i) line[i] = *at(k, i);
        int sum = 0;
        // The sum for position 0. Pixels beyond the ends count as 0 but the divisor stays the full
        // box, so the alpha falls off towards the edges.
        for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < length ? line[i] : 0;
        for (int i = 0; i < length; ++i) {
          *at(k, i) = static_cast<unsigned char>(sum / (2 * radius + 1));
          // Moving one pixel on drops the left end of the box and takes in the next on the right,
          // so the cost does not grow with the radius: at position 20 with radius 14, pixel 6
          // leaves and pixel 35 enters.
          const int out = i - radius, in = i + radius + 1;
          sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
        }
      }
  };
  pass(height, width, [&](int y, int x) { return data + y * stride + x; });
  pass(width, height, [&](int x, int y) { return data + y * stride + x; });
  cairo_surface_mark_dirty(surface);
}

// A capsule's blurred alpha, with room for the blur around it.
cairo_surface_t* blurred_capsule(double width, double height, double sigma) {
  // Three rounds spread the alpha by three radii: for a sigma of 14 that is 3 * 14 = 42 pixels,
  // just this padding, so nothing is cut off. Whoever places the surface must subtract the same
  // padding.
  const int pad = static_cast<int>(std::ceil(3 * sigma));
  // Alpha alone is stored, so the surface serves as a mask for whatever colour is set when it is
  // painted. The caller owns it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(std::ceil(width)) + 2 * pad,
                                                        static_cast<int>(std::ceil(height)) + 2 * pad);
  cairo_t* cr = cairo_create(surface);
  rounded_box(cr, pad, pad, width, height, height / 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  blur(surface, sigma);
  return surface;
}

// A point of the bar's own layout where the frame's scale (about the layout's origin) puts it.
double scaled(double at, double origin, double scale) { return origin + (at - origin) * scale; }

}  // namespace

// A font map of the painter's own: the default one belongs to the thread that asks for it, and the
// painter draws on the bar's thread and, for exposures, on the event loop's.
BarPainter::BarPainter() {
  PangoFontMap* fonts = pango_cairo_font_map_new();
  context_ = pango_font_map_create_context(fonts);
  // The context holds its own reference to the font map, so this one can go.
  g_object_unref(fonts);
}

BarPainter::~BarPainter() {
  for (PangoLayout* layout : {tag_, message_, timer_})
    if (layout) g_object_unref(layout);
  if (shadow_) cairo_surface_destroy(shadow_);
  if (glow_) cairo_surface_destroy(glow_);
  g_object_unref(context_);
}

// Creates the layout on first use and afterwards changes only its text; `font` counts only at
// creation. `kept` must be the string that belongs to this layout, since it decides whether the
// text is set again. The painter keeps ownership of the layout returned.
PangoLayout* BarPainter::text(PangoLayout*& layout, const std::string& content, const std::string& font,
                              std::string& kept) {
  if (!layout) {
    layout = pango_layout_new(context_);
    PangoFontDescription* description = pango_font_description_from_string(font.c_str());
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
  }
  if (content != kept) {
    pango_layout_set_text(layout, content.c_str(), static_cast<int>(content.size()));
    kept = content;
  }
  return layout;
}

BarLayout BarPainter::layout(const BarState& state, double window_width, double window_height) {
  const auto size = [](PangoLayout* layout, double px, PangoWeight weight) {
    PangoFontDescription* description = pango_font_description_copy(pango_layout_get_font_description(layout));
    pango_font_description_set_absolute_size(description, px * PANGO_SCALE);
    pango_font_description_set_weight(description, weight);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
  };
  // A text's width as the page sets it, its glyphs where their widths put them, so that the
  // capsule around it is as wide as the page's. It is drawn with each glyph on a whole pixel, as
  // cairo draws them anyway, so that their spacing stays even (a few tenths of a pixel a glyph
  // apart from that width, within the capsule's padding).
  const auto width_of = [this](PangoLayout* layout) {
    // The context is shared by all three layouts, so rounding has to be switched on again after
    // measuring, or the texts would be drawn with uneven spacing.
    pango_context_set_round_glyph_positions(context_, FALSE);
    pango_layout_context_changed(layout);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    pango_context_set_round_glyph_positions(context_, TRUE);
    pango_layout_context_changed(layout);
    return logical.width / double(PANGO_SCALE);
  };
  // Each text is measured when it changes, not at each frame.
  if (!tag_) {
    text(tag_, std::string(look::tag::text), text_font, tag_text_);
    size(tag_, look::tag::size, weight(look::tag::weight));
    tag_width_ = width_of(tag_);
  }
  TextWidths widths;
  widths.tag = tag_width_;
  if (state.message_mode()) {
    const std::string content = one_line(state.message_text());
    if (!message_ || content != message_text_) {
      const bool fresh = !message_;
      // The text comes first because it creates the layout whose font description size() copies
      // and completes.
      text(message_, content, text_font, message_text_);
      if (fresh) {
        size(message_, look::message::size, weight(look::message::weight));
        pango_layout_set_ellipsize(message_, PANGO_ELLIPSIZE_END);
      }
      // A width left from an earlier cut would make the measurement that of the shortened text.
      pango_layout_set_width(message_, -1);
      message_width_ = width_of(message_);
      // Matches the width just cleared. If the old cut stayed noted, a new long message with the
      // same limit would compare equal below and be left uncut.
      message_cut_ = -1;
    }
    widths.message = message_width_;
    // A message wider than its limit is cut there with an ellipsis.
    const double limit = message_limit(window_width, state.scale());
    // Checked at each call, as the limit follows the window's width and the bar's scale even when
    // the text stays. A message 420 wide with a limit of 300 is cut to 300, while lay_out still
    // gets 420.
    const double cut = message_width_ > limit ? limit : -1;
    if (cut != message_cut_) {
      pango_layout_set_width(message_, cut < 0 ? -1 : static_cast<int>(cut * PANGO_SCALE));
      message_cut_ = cut;
    }
  }
  if (auto timer = state.timer_text()) {
    if (!timer_ || *timer != timer_text_) {
      const bool fresh = !timer_;
      text(timer_, *timer, timer_font, timer_text_);
      if (fresh) size(timer_, look::timer::size, weight(look::timer::weight));
      timer_width_ = width_of(timer_);
    }
    widths.timer = timer_width_;
  }
  return lay_out(state, widths, window_width, window_height);
}

cairo_surface_t* BarPainter::shadow(int width) {
  // Kept for one width at a time; a change frees the old surface, so a pointer returned earlier
  // must not be held across calls.
  if (!shadow_ || shadow_width_ != width) {
    if (shadow_) cairo_surface_destroy(shadow_);
    shadow_ = blurred_capsule(width, look::capsule::height, shadow_sigma);
    shadow_width_ = width;
  }
  return shadow_;
}

cairo_surface_t* BarPainter::glow() {
  if (!glow_) glow_ = blurred_capsule(look::glow::width, look::glow::height, glow_sigma);
  return glow_;
}

CanvasArea BarPainter::wave_area(const BarFrame& frame, const BarLayout& layout) const {
  // A negative position means the layout has no wave; the area is then empty.
  if (layout.wave_x < 0) return {};
  const double s = frame.fade.scale;
  const double top = layout.y + (layout.height - wave_height) / 2;
  // Rounded outwards, with one unit more for soft edges. With the origin at 100 and a scale of
  // 0.9, a wave starting at 20 lands on 28, and the area starts at 27.
  const int left = static_cast<int>(std::floor(scaled(layout.wave_x, layout.origin_x, s))) - 1;
  const int right = static_cast<int>(std::ceil(scaled(layout.wave_x + wave_width, layout.origin_x, s))) + 1;
  const int upper = static_cast<int>(std::floor(scaled(top, layout.origin_y, s))) - 1;
  const int lower = static_cast<int>(std::ceil(scaled(top + wave_height, layout.origin_y, s))) + 1;
  return {left, upper, right - left, lower - upper};
}

// Does by hand what draw() leaves to cairo's transform, then goes from units to pixels: a bar 3
// wide at scale 0.9 with 2 pixels to a unit is 5.4 pixels wide. The fade's opacity is not applied,
// so this suits a fully opaque bar alone.
void BarPainter::put_wave(const PixelImage& image, double pixel_scale, const BarFrame& frame, const BarLayout& layout) {
  if (layout.wave_x < 0) return;
  const double s = frame.fade.scale;
  const double top = layout.y + (layout.height - wave_height) / 2;
  for (const WaveBar& bar : wave_at(*frame.state, frame.t, frame.shown)) {
    RoundBox box;
    box.x = scaled(layout.wave_x + bar.x, layout.origin_x, s) * pixel_scale;
    box.y = scaled(top + bar.y, layout.origin_y, s) * pixel_scale;
    box.width = bar.width * s * pixel_scale;
    box.height = bar.height * s * pixel_scale;
    paint_round_box(image, box, bar.colour, bar.alpha);
  }
}

// Works in the layout's unscaled units and relies on the transform draw() has set; put_wave()
// takes the same bars from wave_at, so a change to one must be made in the other.
void BarPainter::draw_wave(cairo_t* cr, const BarFrame& frame, const BarLayout& layout) {
  const double top = layout.y + (layout.height - wave_height) / 2;
  for (const WaveBar& bar : wave_at(*frame.state, frame.t, frame.shown)) {
    set_colour(cr, bar.colour, bar.alpha);
    rounded_box(cr, layout.wave_x + bar.x, top + bar.y, bar.width, bar.height, bar.radius);
    cairo_fill(cr);
  }
}

void BarPainter::draw_texts(cairo_t* cr, const BarState& state, const BarLayout& layout) {
  const double middle = layout.y + layout.height / 2;
  const auto put = [&](PangoLayout* text, double x, const look::Colour& colour, double alpha) {
    PangoRectangle logical;
    pango_layout_get_extents(text, nullptr, &logical);
    // Pango draws from the layout's top left corner, so half the text's height is taken off the
    // middle: a text 17 high about 30 starts at 21.5.
    cairo_move_to(cr, x, middle - logical.height / double(PANGO_SCALE) / 2);
    set_colour(cr, colour, alpha);
    pango_cairo_show_layout(cr, text);
  };
  // A negative x leaves a text out. The layouts used here are made by layout(), which therefore
  // has to run first for the same state.
  if (layout.tag_x >= 0) put(tag_, layout.tag_x, look::colours::command, 1);
  if (layout.message_x >= 0)
    put(message_, layout.message_x, state.error() ? look::colours::error : look::colours::text, 1);
  if (layout.timer_x >= 0) put(timer_, layout.timer_x, look::timer::colour, look::timer::alpha);
}

void BarPainter::draw(cairo_t* cr, const BarFrame& frame, double window_width, double window_height, bool blended,
                      bool wave) {
  const BarState& state = *frame.state;
  const BarLayout bar = layout(state, window_width, window_height);
  cairo_save(cr);
  // SOURCE replaces pixels instead of blending; with cairo's default operator a clear colour would
  // leave the last frame standing. The restore below brings the default back.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (blended) cairo_set_source_rgba(cr, 0, 0, 0, 0);
  else set_colour(cr, look::capsule::background::colour, 1);  // the capsule's colour, opaque
  cairo_paint(cr);
  cairo_restore(cr);

  // The glow has its own opacity and stands outside the capsule's scaling, so it is painted before
  // the transform and even when the capsule is fully faded.
  if (blended && frame.glow > 0) {
    const int pad = static_cast<int>(std::ceil(3 * glow_sigma));
    set_colour(cr, state.accent_at(frame.t), frame.glow);
    cairo_mask_surface(cr, glow(), window_width / 2 - look::glow::width / 2 - pad,
                       window_height - look::glow::below - look::glow::height - pad);
  }
  if (frame.fade.opacity <= 0) return;

  cairo_save(cr);
  // Read from the last call up: the origin moves to 0, the scale applies, and the origin moves
  // back, so that point stays still while the capsule grows or shrinks around it.
  cairo_translate(cr, bar.origin_x, bar.origin_y);
  cairo_scale(cr, frame.fade.scale, frame.fade.scale);
  cairo_translate(cr, -bar.origin_x, -bar.origin_y);
  // A fading bar is drawn whole first and then blended; a bar at rest goes straight on.
  const bool fading = frame.fade.opacity < 1;
  // Faded one by one, the overlapping parts would show through each other; the group is faded
  // once, as a whole.
  if (fading) cairo_push_group(cr);
  if (blended) {
    // Rounded up to whole units, so that widths of 200.2 and 200.9 share the kept shadow for 201.
    const int width = static_cast<int>(std::ceil(bar.width));
    const int pad = static_cast<int>(std::ceil(3 * shadow_sigma));
    set_colour(cr, look::capsule::shadow::colour, look::capsule::shadow::alpha);
    cairo_mask_surface(cr, shadow(width), bar.x - pad, bar.y + look::capsule::shadow::below - pad);
  }
  rounded_box(cr, bar.x, bar.y, bar.width, bar.height, bar.height / 2);
  set_colour(cr, look::capsule::background::colour, look::capsule::background::alpha);
  cairo_fill(cr);
  const double border = look::capsule::border::width;  // stroked along the middle of its width
  // A stroke spreads half its width to each side of the path, so the path is moved in by that
  // half: a border 1 wide on a box at 10 runs along 10.5 and covers 10 to 11, inside the capsule.
  rounded_box(cr, bar.x + border / 2, bar.y + border / 2, bar.width - border, bar.height - border,
              (bar.height - border) / 2);
  set_colour(cr, look::capsule::border::colour, look::capsule::border::alpha);
  cairo_set_line_width(cr, border);
  cairo_stroke(cr);
  if (wave && bar.wave_x >= 0) draw_wave(cr, frame, bar);
  draw_texts(cr, state, bar);
  if (fading) {
    // Ends the group begun above under the same condition; the two must stay paired.
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, frame.fade.opacity);
  }
  cairo_restore(cr);
}

}  // namespace quintava::platform::lnx
