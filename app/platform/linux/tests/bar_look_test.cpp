#include "platform/linux/bar_look.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/tests/bar_states.h"

namespace quintava::platform::lnx {
namespace {

// The bar's state after the given ones (written as the page's JSON form, each whole).
BarState merged(const std::vector<std::string>& payloads) {
  BarState state;
  for (const auto& payload : payloads) state.set(pill_of(payload));
  return state;
}

// What shows follows from the state given last.
TEST(BarLook, TheStateGivesWhatTheBarShows) {
  struct Case {
    std::vector<std::string> payloads;
    bool message_mode;
    std::string message;
    bool tag;
    std::optional<std::string> timer;
    double level;
    double scale;
  };
  const Case cases[] = {
      {{}, false, "", false, std::nullopt, 0, 1},
      {{R"({"phase":"recording","level":0.6,"scale":1.5})"}, false, "", false, std::nullopt, 0.6, 1.5},
      // A locked recording shows its clock.
      {{R"({"phase":"recording","level":0.6,"mode":"command","locked":true,"elapsed":75.9})"}, false, "", true,
       "1:15", 0.6, 1},
      {{R"({"phase":"recording","locked":true,"elapsed":-3})"}, false, "", false, "0:00", 0, 1},
      {{R"({"phase":"recording","locked":false,"elapsed":5})"}, false, "", false, std::nullopt, 0, 1},
      // A later state replaces the whole of the one before.
      {{R"({"phase":"recording","level":0.6,"locked":true,"scale":2})", R"({"phase":"done","message":"Saved"})"},
       true, "\u2713 Saved", false, std::nullopt, 0, 1},
      {{R"({"phase":"done","message":"Saved","mode":"command","locked":true})"}, true, "\u2713 Saved", false,
       std::nullopt, 0, 1},
      {{R"({"phase":"error","message":"No microphone"})"}, true, "\u26a0\ufe0e No microphone", false, std::nullopt, 0,
       1},
      {{R"({"phase":"processing","message":"Finishing the last one"})"}, true, "Finishing the last one", false,
       std::nullopt, 0, 1},
      {{R"({"phase":"processing","message":""})"}, false, "", false, std::nullopt, 0, 1},
      {{R"({"phase":"done","message":""})"}, true, "\u2713 ", false, std::nullopt, 0, 1},
      // A scale of 0 counts as 1.
      {{R"({"phase":"recording","level":0.3,"scale":0})"}, false, "", false, std::nullopt, 0.3, 1},
  };
  for (const auto& c : cases) {
    const BarState state = merged(c.payloads);
    const std::string label = c.payloads.empty() ? "(none)" : c.payloads.back();
    EXPECT_EQ(state.message_mode(), c.message_mode) << label;
    if (c.message_mode) {
      EXPECT_EQ(state.message_text(), c.message) << label;
    }
    EXPECT_EQ(state.tag_shown(), c.tag) << label;
    EXPECT_EQ(state.timer_text(), c.timer) << label;
    EXPECT_FLOAT_EQ(state.level_target(), c.level) << label;
    EXPECT_DOUBLE_EQ(state.scale(), c.scale) << label;
  }
}

// Numbers that are not finite (a settings file edited by hand) count as 0: no level, scale 1.
TEST(BarLook, NumbersThatAreNotFiniteCountAsZero) {
  PillState state = pill_of(R"({"phase":"recording","locked":true})");
  state.level = std::numeric_limits<float>::quiet_NaN();
  state.scale = std::numeric_limits<double>::infinity();
  state.elapsed = std::numeric_limits<double>::quiet_NaN();
  BarState bar;
  bar.set(state);
  EXPECT_DOUBLE_EQ(bar.level_target(), 0);
  EXPECT_DOUBLE_EQ(bar.scale(), 1);
  EXPECT_EQ(bar.timer_text(), "0:00");
}

TEST(BarLook, TheAccentFollowsPhaseModeAndTheme) {
  struct Case {
    std::string payload;
    BarColour accent;
    bool fluid_wave;
  };
  const Case cases[] = {
      {R"({"theme":"fluid"})", {94, 230, 194}, true},  // the palette's first colour at t = 0
      {R"({"theme":"aurora"})", {133, 179, 255}, false},
      {R"({"theme":"matrix","mode":"command"})", {184, 148, 255}, false},
      {R"({"theme":"sunset","phase":"error"})", {255, 184, 82}, false},
      {R"({"theme":"custom","accent":"#123456"})", {18, 52, 86}, false},
      {R"({"theme":"custom","accent":"#abc"})", {170, 187, 204}, false},
      {R"({"theme":"custom","accent":""})", {255, 111, 181}, false},
      {R"-({"theme":"custom","accent":"url(x)"})-", {255, 111, 181}, false},
      // A theme the bar does not know is drawn as "fluid".
      {R"({"theme":"neon"})", {94, 230, 194}, true},
      {R"({"theme":""})", {94, 230, 194}, true},
      {R"({"theme":"fluid","mode":"command"})", {184, 148, 255}, false},
  };
  for (const auto& c : cases) {
    const BarState state = merged({c.payload});
    EXPECT_EQ(state.accent_at(0), c.accent) << c.payload;
    EXPECT_EQ(state.fluid_wave(), c.fluid_wave) << c.payload;
  }
}

TEST(BarLook, TheFluidPaletteWrapsAndBlendsSmoothly) {
  EXPECT_EQ(fluid_colour(0), (BarColour{94, 230, 194}));
  EXPECT_EQ(fluid_colour(0.2), (BarColour{112, 184, 255}));
  EXPECT_EQ(fluid_colour(1.2), fluid_colour(0.2));
  EXPECT_EQ(fluid_colour(-0.8), fluid_colour(0.2));
  // Half way between the last colour and the first, rounded half up.
  EXPECT_EQ(fluid_colour(0.9), (BarColour{175, 213, 166}));
}

TEST(BarLook, TheWaveStandsInItsBoxAndFollowsTheLevel) {
  const BarState quiet = merged({R"({"phase":"recording","level":0,"theme":"mono"})"});
  const BarState loud = merged({R"({"phase":"recording","level":1,"theme":"mono"})"});
  const BarState processing = merged({R"({"phase":"processing","theme":"mono"})"});
  for (double t : {0.0, 0.37, 1.2, 5.5, 1000.25}) {
    for (const BarState* state : {&quiet, &loud, &processing}) {
      const auto bars = wave_at(*state, t, state == &loud ? 1.0 : 0.0);
      for (int i = 0; i < wave_bars; ++i) {
        const WaveBar& bar = bars[i];
        EXPECT_DOUBLE_EQ(bar.x, 6 * i);
        EXPECT_GE(bar.height, 3);
        EXPECT_LE(bar.height, 18);
        EXPECT_DOUBLE_EQ(bar.y + bar.height / 2, 9);  // centred
        EXPECT_GE(bar.alpha, 0.3);
        EXPECT_LE(bar.alpha, 1);
        // The five middle bars take the accent, the others are white.
        const bool middle = i >= 5 && i <= 9;
        const BarColour expected = middle ? BarColour{240, 240, 240} : BarColour{255, 255, 255};
        EXPECT_EQ(bar.colour, expected) << i;
      }
    }
    // A silent recording lies low (at most the resting swell of 0.21 of the height).
    for (const auto& bar : wave_at(quiet, t, 0)) EXPECT_LE(bar.height, 18 * 0.21 + 1e-9);
  }
  // Loud, the middle bar rises above the resting swell at every time.
  for (double t : {0.0, 0.37, 1.2, 5.5}) EXPECT_GT(wave_at(loud, t, 1)[7].height, 18 * 0.21) << t;
  // Processing: a crest sweeps across; at t = 0 it stands before the first bar's place.
  const auto at_start = wave_at(processing, 0, 0);
  EXPECT_DOUBLE_EQ(at_start[0].height, std::max(3.0, 18 * 0.18));
  const auto later = wave_at(processing, 0.5 / 0.9 + 0.2 / 0.9, 0);  // p = 0.5: the crest on the middle bar
  EXPECT_NEAR(later[7].height, 18 * 0.40, 1e-9);
  EXPECT_NEAR(later[7].alpha, 1, 1e-9);
}

TEST(BarLook, TheGlowAndTheEasedLevel) {
  EXPECT_DOUBLE_EQ(glow_opacity(merged({R"({"phase":"recording"})"}), 0.5), 0.32);
  EXPECT_DOUBLE_EQ(glow_opacity(merged({R"({"phase":"processing"})"}), 0.5), 0);
  double shown = 0;
  for (int frame = 0; frame < 40; ++frame) shown = ease_shown(shown, 0.8);
  EXPECT_NEAR(shown, 0.8, 1e-4);
  EXPECT_DOUBLE_EQ(ease_shown(0, 1), 0.25);
}

TEST(BarLook, TheCapsuleHoldsItsPartsAndCutsLongMessages) {
  const TextWidths widths{52, 600, 28};
  struct Case {
    std::string payload;
    double width;      // of the capsule
    double message;    // the message's width once cut
  };
  const Case cases[] = {
      {R"({"phase":"recording"})", 117, 0},                                    // the wave alone
      {R"({"phase":"recording","mode":"command"})", 117 + 9 + 52, 0},           // and the tag
      {R"({"phase":"recording","locked":true,"elapsed":3})", 117 + 9 + 28, 0},  // and the clock
      {R"({"phase":"done","message":"x"})", 30 + 340, 340},                    // cut at 340
      {R"({"phase":"done","message":"x","scale":2})", 30 + 188, 188},          // narrower once scaled
  };
  for (const auto& c : cases) {
    const BarState state = merged({c.payload});
    const BarLayout layout = lay_out(state, widths, 460, 140);
    EXPECT_DOUBLE_EQ(layout.width, c.width) << c.payload;
    EXPECT_DOUBLE_EQ(layout.message_width, c.message) << c.payload;
    EXPECT_DOUBLE_EQ(layout.x, (460 - c.width) / 2) << c.payload;
    EXPECT_DOUBLE_EQ(layout.y + layout.height, 140 - 18) << c.payload;
  }
  const BarLayout short_message = lay_out(merged({R"({"phase":"error","message":"x"})"}), {0, 80, 0}, 460, 140);
  EXPECT_DOUBLE_EQ(short_message.message_width, 80);
  EXPECT_LT(short_message.wave_x, 0);
}

TEST(BarLook, TheShowTransitionOvershootsAndSettles) {
  EXPECT_NEAR(cubic_bezier(0, 0, 1, 1, 0.3), 0.3, 1e-9);
  EXPECT_NEAR(cubic_bezier(0.25, 0.1, 0.25, 1, 0.5), 0.8024, 1e-3);  // CSS "ease" half way
  double highest = 0;
  for (int step = 0; step <= 100; ++step) highest = std::max(highest, cubic_bezier(0.2, 0.9, 0.3, 1.2, step / 100.0));
  EXPECT_GT(highest, 1.0);
  const BarFade hidden{0, 0.92};
  EXPECT_DOUBLE_EQ(fade_at(true, 1.5, hidden, 0, false).opacity, 0);
  EXPECT_DOUBLE_EQ(fade_at(true, 1.5, hidden, 1, false).scale, 1.5);
  EXPECT_DOUBLE_EQ(fade_at(true, 1.5, hidden, 1, false).opacity, 1);
  EXPECT_DOUBLE_EQ(fade_at(false, 1.5, {1, 1.5}, 1, false).scale, 0.92);
  // Without animations the bar stands at once where it ends.
  EXPECT_DOUBLE_EQ(fade_at(true, 1.5, hidden, 0, true).scale, 1.5);
  EXPECT_DOUBLE_EQ(fade_at(true, 1.5, hidden, 0, true).opacity, 1);
}

}  // namespace
}  // namespace quintava::platform::lnx
