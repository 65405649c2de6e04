/*
 * Turns the newest bar state and a clock time into plain numbers that a drawing can use: bar
 * heights, colours, opacities and positions. BarState answers questions about the state, and the
 * free functions build on those answers: the wave asks for the accent, the layout for the parts
 * that show. Nothing here draws, and no function remembers an earlier frame. The eased level and
 * the start of a fade are therefore passed in by the caller on each call.
 */
#include "platform/linux/bar_look.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/pill_look.h"

namespace quintava::platform::lnx {
namespace {

namespace look = pill_look;

BarColour hex(unsigned value) {
  return {double((value >> 16) & 255), double((value >> 8) & 255), double(value & 255)};
}

constexpr BarColour colour_of(const look::Colour& c) { return {double(c.red), double(c.green), double(c.blue)}; }

const BarColour command_colour = colour_of(look::colours::command);
const BarColour error_colour = colour_of(look::colours::error);
const BarColour fallback_accent = colour_of(look::colours::fallback_accent);
const BarColour white = colour_of(look::colours::text);

// A theme of the table (its colour none: the fluid palette).
const look::ThemesEntry* theme_named(std::string_view name) {
  // A null result for an unknown name matters: fluid_theme() reads it as "use the fluid palette".
  for (const auto& theme : look::themes)
    if (name == theme.id) return &theme;
  return nullptr;
}

// A finite number, else 0.
double finite(double value) { return std::isfinite(value) ? value : 0; }

// A colour written as #rgb or #rrggbb (an alpha part is left out); nothing for anything else.
std::optional<BarColour> parse_colour(const std::string& text) {
  if (text.empty() || text[0] != '#') return std::nullopt;
  const std::string digits = text.substr(1);
  // Checked before the conversion, since std::stoul would throw on text without digits and would
  // quietly stop at the first bad character.
  if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  // At most eight digits are converted, so the value fits 32 bits; longer texts get past here and
  // are refused by the length checks below.
  const unsigned n = digits.empty() ? 0 : static_cast<unsigned>(std::stoul(digits.substr(0, 8), nullptr, 16));
  // Each short digit is doubled by multiplying by 17: #f80 gives 255, 136, 0. With four digits the
  // last one, alpha, is shifted out first.
  if (digits.size() == 3 || digits.size() == 4) {
    const unsigned v = digits.size() == 4 ? n >> 4 : n;
    return BarColour{double(((v >> 8) & 15) * 17), double(((v >> 4) & 15) * 17), double((v & 15) * 17)};
  }
  if (digits.size() == 6) return hex(n);
  if (digits.size() == 8) return hex(n >> 8);
  return std::nullopt;
}

}  // namespace

BarState::BarState() {
  // The accent set below has no effect until the theme is "custom".
  state_.mode = PillMode::dictation;
  state_.theme = "fluid";
  state_.accent = "#FF6FB5";
  state_.scale = 1;
}

bool BarState::hidden() const { return state_.phase == PillPhase::hidden; }
bool BarState::recording() const { return state_.phase == PillPhase::recording; }
bool BarState::processing() const { return state_.phase == PillPhase::processing; }
bool BarState::error() const { return state_.phase == PillPhase::error; }
bool BarState::command() const { return state_.mode == PillMode::command; }

bool BarState::message_mode() const {
  return state_.phase == PillPhase::done || error() || (processing() && !state_.message.empty());
}

std::string BarState::message_text() const {
  // While processing, the message stands alone, without a symbol.
  const std::string symbol(state_.phase == PillPhase::done ? look::message::done : error() ? look::message::error : "");
  return symbol + state_.message;
}

std::optional<std::string> BarState::timer_text() const {
  if (!recording() || !state_.locked) return std::nullopt;
  // A negative, infinite or NaN time counts as 0. 125.7 seconds becomes 125 and shows as "2:05";
  // the minutes stay a double, so a huge time cannot overflow an int.
  const double seconds = std::floor(std::max(0.0, finite(state_.elapsed)));
  char text[48];
  std::snprintf(text, sizeof text, "%.0f:%02d", std::floor(seconds / 60), static_cast<int>(std::fmod(seconds, 60)));
  return std::string(text);
}

double BarState::level_target() const { return recording() ? finite(state_.level) : 0; }

double BarState::scale() const {
  const double s = finite(state_.scale);
  // Beyond 16 the bar overflows its window whatever the scale; the limit keeps its pixel
  // coordinates within range.
  return s == 0 ? 1 : std::clamp(s, -16.0, 16.0);
}

bool BarState::fluid_theme() const {
  // A name missing from the table counts as fluid, so a state with an unknown theme still gets
  // colours.
  return state_.theme != "custom" && (state_.theme == "fluid" || !theme_named(state_.theme));
}

bool BarState::fluid_wave() const { return state_.mode == PillMode::dictation && !error() && fluid_theme(); }

BarColour BarState::accent_at(double t) const {
  // The order decides: an error overrides command mode, and both override the theme.
  if (error()) return error_colour;
  if (command()) return command_colour;
  if (state_.theme == "custom") return parse_colour(state_.accent).value_or(fallback_accent);
  if (fluid_theme()) return fluid_colour(look::fluid::speed * t);
  // The lookup cannot be null here, because fluid_theme() has already taken every name the table
  // lacks.
  return colour_of(*theme_named(state_.theme)->colour);
}

std::string one_line(std::string_view text) {
  std::string line;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A blank is only remembered, and written once another character follows. Leading blanks are
      // dropped because the line is still empty, trailing ones because nothing follows: " a \n b "
      // gives "a b".
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

BarColour fluid_colour(double p) {
  // fmod keeps the sign, so 1 is added and the result wrapped again: -0.25 becomes 0.75.
  const double wrapped = std::fmod(std::fmod(p, 1.0) + 1.0, 1.0);
  const int colours = static_cast<int>(look::fluid::palette.size());
  const double x = colours * wrapped;
  const int i = static_cast<int>(std::floor(x)) % colours;
  // The last colour blends back into the first, so the palette has no seam. With five colours, p =
  // 0.9 gives x = 4.5: halfway from colour 4 to colour 0.
  const int j = (i + 1) % colours;
  const double f = x - std::floor(x);
  // Smoothstep: the blend starts and ends with zero slope, so the colour does not change pace
  // abruptly at a palette entry.
  const double s = f * f * (3 - 2 * f);
  const BarColour a = colour_of(look::fluid::palette[i]);
  const BarColour b = colour_of(look::fluid::palette[j]);
  // Rounded half up, as JavaScript's Math.round does.
  const auto channel = [s](double from, double to) { return std::floor(from + (to - from) * s + 0.5); };
  return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)};
}

std::array<WaveBar, wave_bars> wave_at(const BarState& state, double t, double shown) {
  namespace speech = look::wave::speech;
  namespace sweep = look::wave::sweep;
  std::array<WaveBar, wave_bars> bars;
  const BarColour accent = state.accent_at(t);
  const bool fluid = state.fluid_wave();
  const double middle = (wave_bars - 1) / 2.0;
  for (int i = 0; i < wave_bars; ++i) {
    // Closeness to the middle: 1 at the centre bar, 0 at both ends. With fifteen bars, bar 3 gets
    // 1 - 4/7, about 0.43.
    const double c = 1 - std::abs(i - middle) / middle;
    double h, a;
    if (state.processing()) {
      // The sweep's position across the wave, where 0 is the first bar and 1 the last. It starts
      // `lead` before the first bar and repeats every `period`.
      const double p = std::fmod(sweep::speed * t, sweep::period) - sweep::lead;
      const double g = std::max(0.0, 1 - sweep::sharpness * std::abs(i / (wave_bars - 1.0) - p));
      h = sweep::height + sweep::rise * g;
      a = sweep::alpha + sweep::alpha_rise * g;
    } else {
      const double e = speech::floor + speech::weight * std::pow(c, speech::power);
      const double m = speech::motion + speech::swing * std::sin(speech::fast * t + speech::fast_step * i) *
                                            std::cos(speech::slow * t - speech::slow_step * i);
      const double b = speech::rest + speech::breath * (0.5 + 0.5 * std::sin(speech::breath_speed * t - speech::breath_step * i));
      // The breathing height is the lower bound, so the bars keep moving in silence, when the
      // level term is 0 or its motion negative.
      h = std::max(b, std::min(1.0, shown * e * m * speech::gain));
      a = speech::alpha + speech::alpha_gain * std::min(1.0, speech::alpha_span * h);
    }
    const double height = std::max(look::wave::lowest, wave_height * h);
    WaveBar& bar = bars[i];
    bar.x = look::wave::spacing * i;
    bar.y = wave_height / 2 - height / 2;
    bar.width = look::wave::bar_width;
    bar.height = height;
    bar.radius = look::wave::radius;
    bar.alpha = a;
    // Each bar is shifted along the palette by its index, so the colours travel through the wave.
    // Otherwise only bars near the middle take the accent.
    bar.colour = fluid ? fluid_colour(look::fluid::speed * t + (look::fluid::spread * i) / wave_bars)
                 : c > look::wave::accent_from ? accent
                                               : white;
  }
  return bars;
}

double glow_opacity(const BarState& state, double shown) {
  // The page writes the opacity with two decimals.
  return state.recording() ? std::round((look::glow::base + look::glow::gain * shown) * 100) / 100 : 0;
}

double ease_shown(double shown, double target) { return shown + (target - shown) * look::wave::ease; }

double message_limit(double window_width, double scale) {
  const double sides = 2 * (look::capsule::padding + look::capsule::border::width);
  // The window's room is divided by the scale because the layout is in units before scaling: at
  // scale 2, the same window holds half as many. A window too narrow gives 0, not a negative
  // width.
  return std::max(0.0, std::min(look::message::widest, (window_width - 2 * look::message::window_margin) / scale - sides));
}

BarLayout lay_out(const BarState& state, const TextWidths& widths, double window_width, double window_height) {
  constexpr double border = look::capsule::border::width, padding = look::capsule::padding, gap = look::capsule::gap;
  BarLayout layout;
  double x = border + padding;
  bool first = true;
  // Places a part after those before it, with a gap ahead of all but the first, so a hidden part
  // leaves no gap.
  const auto place = [&](double width) {
    if (!first) x += gap;
    first = false;
    const double at = x;
    x += width;
    return at;
  };
  const bool message = state.message_mode();
  if (!message) layout.wave_x = place(wave_width);
  if (state.tag_shown()) layout.tag_x = place(widths.tag);
  if (message) {
    const double limit = message_limit(window_width, state.scale());
    layout.message_width = std::min(widths.message, limit);
    layout.message_cut = widths.message > limit;
    layout.message_x = place(layout.message_width);
  }
  if (state.timer_text()) layout.timer_x = place(widths.timer);
  layout.width = x + padding + border;
  layout.x = (window_width - layout.width) / 2;
  layout.y = window_height - look::capsule::below - layout.height;
  // Until here positions count from the capsule's left edge, as its centred place depends on the
  // full width. Parts not shown keep their -1.
  layout.wave_x += layout.wave_x >= 0 ? layout.x : 0;
  layout.tag_x += layout.tag_x >= 0 ? layout.x : 0;
  layout.message_x += layout.message_x >= 0 ? layout.x : 0;
  layout.timer_x += layout.timer_x >= 0 ? layout.x : 0;
  layout.origin_x = window_width / 2;
  layout.origin_y = window_height - look::capsule::below;
  return layout;
}

double cubic_bezier(double x1, double y1, double x2, double y2, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const auto at = [](double a, double b, double s) {
    const double r = 1 - s;
    return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
  };
  // The curve's x grows with s for control points within [0, 1]: halving finds s.
  double low = 0, high = 1, s = x;
  // Forty halvings narrow s to about 1e-12, and the fixed count always ends.
  for (int step = 0; step < 40; ++step) {
    s = (low + high) / 2;
    if (at(x1, x2, s) < x) low = s;
    else high = s;
  }
  return at(y1, y2, s);
}

BarFade fade_at(bool on, double scale, BarFade from, double elapsed, bool reduced_motion) {
  namespace timings = look::timings;
  const BarFade to{on ? 1.0 : 0.0, on ? scale : look::capsule::off_scale};
  if (reduced_motion) return to;
  const auto& fade = timings::fade_curve;
  const auto& grow = timings::grow_curve;
  // Opacity and scale run on their own durations and curves, so one may finish first. Starting
  // from the given values lets a reversed transition continue without a jump: hiding from opacity
  // 0.4 falls from 0.4, not from 1.
  const double o = cubic_bezier(fade[0], fade[1], fade[2], fade[3], elapsed / timings::fade);
  const double s = cubic_bezier(grow[0], grow[1], grow[2], grow[3], elapsed / timings::grow);
  return {from.opacity + (to.opacity - from.opacity) * o, from.scale + (to.scale - from.scale) * s};
}

}  // namespace quintava::platform::lnx
