#pragma once
// The recording bar's state and look, without any drawing: the state the program gave last, and
// what it shows at a time: the wave's fifteen bars (heights, alphas, colours), the accent and the
// glow, the message with its symbol, the "Command" tag, the timer while locked, and where each part
// sits in the window.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/recording_bar.h"

// The look's values (colours, wave, sizes, fonts, timings): the table the page uses too,
// ui/pill-look.json, as the header the build makes of it.
#include "ui/pill_look.h"

namespace quintava::platform::lnx {

struct BarColour {
  double red = 0, green = 0, blue = 0;  // 0..255
  bool operator==(const BarColour&) const = default;
};

// The bar's state: the one given last, at first a hidden dictation bar in the "fluid" theme at
// scale 1.
class BarState {
 public:
  BarState();
  // The state from now on (states come whole).
  void set(const PillState& state) { state_ = state; }
  const PillState& given() const { return state_; }

  bool hidden() const;  // phase "hidden": the bar fades out and its window hides 250 ms later
  bool recording() const;
  bool processing() const;
  bool error() const;
  bool command() const;  // mode "command"
  // A message in place of the wave: "done", "error", or "processing" with a message.
  bool message_mode() const;
  // The message with its symbol ("✓ " when done, "⚠︎ " on an error).
  std::string message_text() const;
  bool tag_shown() const { return command() && !message_mode(); }
  // "m:ss" of the elapsed seconds while recording locked; nothing otherwise.
  std::optional<std::string> timer_text() const;
  // The level the wave eases towards: the input level while recording, else 0.
  double level_target() const;
  // The bar's scale (a scale of 0 or none is 1; at most 16 either way).
  double scale() const;
  BarColour accent_at(double t) const;
  // Whether the wave runs through the fluid palette bar by bar.
  bool fluid_wave() const;
  bool fluid_theme() const;

 private:
  PillState state_;
};

// A text as one line of the page shows it (white-space: nowrap): each run of spaces, tabs and line
// breaks as one space, and none at its ends.
std::string one_line(std::string_view text);

// The fluid palette at position p (wrapped into [0, 1)), blended smoothly between its five colours.
BarColour fluid_colour(double p);

// One bar of the wave, in the wave's own units (wave_width x wave_height).
struct WaveBar {
  double x = 0, y = 0, width = 0, height = 0, radius = 0;
  double alpha = 1;
  BarColour colour;
};

// The wave's size and its bars, as the look table (ui/pill-look.json) gives them to both drawings.
inline constexpr int wave_bars = static_cast<int>(pill_look::wave::bars);
inline constexpr double wave_width = pill_look::wave::width, wave_height = pill_look::wave::height;

// The wave at time t (seconds) with the level shown so far.
std::array<WaveBar, wave_bars> wave_at(const BarState& state, double t, double shown);

// The glow's opacity under the bar: while recording it grows with the level shown.
double glow_opacity(const BarState& state, double shown);

// The level shown eases a quarter of the way to its target each drawn frame.
double ease_shown(double shown, double target);

// Where the parts of the bar sit, in window units before the bar's scale (which applies about the
// middle of its lower edge), given the widths of the texts that show.
struct BarLayout {
  double x = 0, y = 0, width = 0, height = 30;  // the capsule, border included
  double wave_x = -1;                           // -1: not shown
  double tag_x = -1, message_x = -1, timer_x = -1;
  double message_width = 0;                     // after cutting to the widest a message may be
  bool message_cut = false;                      // whether it was cut (it ends in an ellipsis)
  double origin_x = 0, origin_y = 0;            // the scale's centre
  bool operator==(const BarLayout&) const = default;
};

struct TextWidths {
  double tag = 0, message = 0, timer = 0;
};

// The widest a message may be in a window `window_width` wide at `scale` (it ends in an ellipsis).
double message_limit(double window_width, double scale);

BarLayout lay_out(const BarState& state, const TextWidths& widths, double window_width, double window_height);

// CSS's cubic-bezier timing function (x1, y1, x2, y2) at progress x in [0, 1].
double cubic_bezier(double x1, double y1, double x2, double y2, double x);

// The bar's show and hide transition at `elapsed` seconds since `on` last changed: its opacity
// and its scale factor (relative to the bar's scale when on, the off scale when off), starting from
// `from_opacity` and `from_scale`.
struct BarFade {
  double opacity = 0, scale = pill_look::capsule::off_scale;
  bool operator==(const BarFade&) const = default;
};
BarFade fade_at(bool on, double scale, BarFade from, double elapsed, bool reduced_motion);

}  // namespace quintava::platform::lnx
