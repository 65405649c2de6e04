#include "platform/linux/bar_look.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quintava::platform::lnx {
namespace {

BarColour hex(unsigned value) {
  return {double((value >> 16) & 255), double((value >> 8) & 255), double(value & 255)};
}

const BarColour command_colour = hex(0xb894ff);
const BarColour error_colour = hex(0xffb852);
const BarColour fallback_accent = hex(0xff6fb5);
const BarColour white = hex(0xffffff);

struct Theme {
  const char* name;
  std::optional<BarColour> colour;  // none: the fluid palette
};
const Theme themes[] = {{"fluid", std::nullopt},        {"fresh", hex(0x36d6a6)}, {"aurora", hex(0x85b3ff)},
                        {"sunset", hex(0xff9473)},      {"mono", hex(0xf0f0f0)},  {"matrix", hex(0x61f294)}};
const BarColour fluid_palette[] = {hex(0x5ee6c2), hex(0x70b8ff), hex(0xb89cff), hex(0xff9ec7), hex(0xffc48a)};

const Theme* theme_named(std::string_view name) {
  for (const auto& theme : themes)
    if (name == theme.name) return &theme;
  return nullptr;
}

// A finite number, else 0.
double finite(double value) { return std::isfinite(value) ? value : 0; }

// A colour written as #rgb or #rrggbb (an alpha part is left out); nothing for anything else.
std::optional<BarColour> parse_colour(const std::string& text) {
  if (text.empty() || text[0] != '#') return std::nullopt;
  const std::string digits = text.substr(1);
  if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  const unsigned n = digits.empty() ? 0 : static_cast<unsigned>(std::stoul(digits.substr(0, 8), nullptr, 16));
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
  const std::string symbol = state_.phase == PillPhase::done ? "\u2713 " : error() ? "\u26a0\ufe0e " : "";
  return symbol + state_.message;
}

std::optional<std::string> BarState::timer_text() const {
  if (!recording() || !state_.locked) return std::nullopt;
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
  return state_.theme != "custom" && (state_.theme == "fluid" || !theme_named(state_.theme));
}

bool BarState::fluid_wave() const { return state_.mode == PillMode::dictation && !error() && fluid_theme(); }

BarColour BarState::accent_at(double t) const {
  if (error()) return error_colour;
  if (command()) return command_colour;
  if (state_.theme == "custom") return parse_colour(state_.accent).value_or(fallback_accent);
  if (fluid_theme()) return fluid_colour(0.085 * t);
  return *theme_named(state_.theme)->colour;
}

BarColour fluid_colour(double p) {
  const double wrapped = std::fmod(std::fmod(p, 1.0) + 1.0, 1.0);
  const double x = 5 * wrapped;
  const int i = static_cast<int>(std::floor(x)) % 5;
  const int j = (i + 1) % 5;
  const double f = x - std::floor(x);
  const double s = f * f * (3 - 2 * f);
  const BarColour& a = fluid_palette[i];
  const BarColour& b = fluid_palette[j];
  // Rounded half up, as JavaScript's Math.round does.
  const auto channel = [s](double from, double to) { return std::floor(from + (to - from) * s + 0.5); };
  return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)};
}

std::array<WaveBar, wave_bars> wave_at(const BarState& state, double t, double shown) {
  std::array<WaveBar, wave_bars> bars;
  const BarColour accent = state.accent_at(t);
  const bool fluid = state.fluid_wave();
  for (int i = 0; i < wave_bars; ++i) {
    const double c = 1 - std::abs(i - 7) / 7.0;
    double h, a;
    if (state.processing()) {
      const double p = std::fmod(0.9 * t, 1.4) - 0.2;
      const double g = std::max(0.0, 1 - 5 * std::abs(i / 14.0 - p));
      h = 0.18 + 0.22 * g;
      a = 0.3 + 0.7 * g;
    } else {
      const double e = 0.25 + 0.75 * std::pow(c, 1.2);
      const double m = 0.72 + 0.28 * std::sin(4.2 * t + 0.9 * i) * std::cos(1.7 * t - 0.5 * i);
      const double b = 0.13 + 0.08 * (0.5 + 0.5 * std::sin(2.2 * t - 0.45 * i));
      h = std::max(b, std::min(1.0, shown * e * m * 1.9));
      a = 0.55 + 0.45 * std::min(1.0, 1.5 * h);
    }
    const double height = std::max(3.0, 18 * h);
    WaveBar& bar = bars[i];
    bar.x = 6 * i;
    bar.y = 9 - height / 2;
    bar.height = height;
    bar.alpha = a;
    bar.colour = fluid ? fluid_colour(0.085 * t + (0.45 * i) / 15) : c > 0.7 ? accent : white;
  }
  return bars;
}

double glow_opacity(const BarState& state, double shown) {
  // The page writes the opacity with two decimals.
  return state.recording() ? std::round((0.12 + 0.4 * shown) * 100) / 100 : 0;
}

double ease_shown(double shown, double target) { return shown + (target - shown) * 0.25; }

double message_limit(double window_width, double scale) {
  return std::max(0.0, std::min(340.0, (window_width - 24) / scale - 30));
}

BarLayout lay_out(const BarState& state, const TextWidths& widths, double window_width, double window_height) {
  constexpr double border = 1, padding = 14, gap = 9;
  BarLayout layout;
  double x = border + padding;
  bool first = true;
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
    layout.message_width = std::min(widths.message, message_limit(window_width, state.scale()));
    layout.message_x = place(layout.message_width);
  }
  if (state.timer_text()) layout.timer_x = place(widths.timer);
  layout.width = x + padding + border;
  layout.x = (window_width - layout.width) / 2;
  layout.y = window_height - 18 - layout.height;
  layout.wave_x += layout.wave_x >= 0 ? layout.x : 0;
  layout.tag_x += layout.tag_x >= 0 ? layout.x : 0;
  layout.message_x += layout.message_x >= 0 ? layout.x : 0;
  layout.timer_x += layout.timer_x >= 0 ? layout.x : 0;
  layout.origin_x = window_width / 2;
  layout.origin_y = window_height - 18;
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
  for (int step = 0; step < 40; ++step) {
    s = (low + high) / 2;
    if (at(x1, x2, s) < x) low = s;
    else high = s;
  }
  return at(y1, y2, s);
}

BarFade fade_at(bool on, double scale, BarFade from, double elapsed, bool reduced_motion) {
  const BarFade to{on ? 1.0 : 0.0, on ? scale : 0.92};
  if (reduced_motion) return to;
  const double o = cubic_bezier(0.25, 0.1, 0.25, 1, elapsed / 0.18);
  const double s = cubic_bezier(0.2, 0.9, 0.3, 1.2, elapsed / 0.25);
  return {from.opacity + (to.opacity - from.opacity) * o, from.scale + (to.scale - from.scale) * s};
}

}  // namespace quintava::platform::lnx
