#include "platform/linux/bar_frames.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/tests/bar_states.h"

namespace quintava::platform::lnx {
namespace {

// The frames of a bar whose window GTK paints (no X window of the canvas's own): each frame drawn
// asks GTK to paint a picture of it, which counts it.
struct Bar {
  int frames_drawn = 0;
  int hides = 0;
  int shape_changes = 0;
  CanvasPicture picture;  // the last one GTK was asked to paint
  BarFrames frames{460, 140, false, needs()};
  double now = 10;

  BarFrames::Needs needs() {
    BarFrames::Needs needs;
    needs.draw = [this](const CanvasArea&, const CanvasPicture& painted) {
      ++frames_drawn;
      picture = painted;
    };
    needs.hide = [this] { ++hides; };
    needs.shape_changed = [this](const ShapeBox&) { ++shape_changes; };
    return needs;
  }
  void show(bool visible = true) {
    BarSurface surface;
    surface.visible = visible;
    surface.cut = true;
    surface.canvas.realized = true;
    surface.canvas.width = 460;
    surface.canvas.height = 140;
    frames.set_surface(surface, now);
  }
  // Does what comes due until `seconds` from now.
  void run_for(double seconds) {
    const double end = now + seconds;
    while (auto due = frames.next_due()) {
      if (*due > end) break;
      now = std::max(now, *due);
      frames.run_due(now);
    }
    now = end;
  }
  // States every 33 ms for `seconds`, as a recording sends them, half-way between the frames' own times.
  void record_for(double seconds) {
    for (double end = now + seconds; now < end;) {
      run_for(0.0165);
      frames.take(pill_of(R"({"phase":"recording","level":0.5})"), now);
      run_for(0.0165);
    }
  }
};

// While a recording's states come, each draws one frame and the frames' own timing adds none (it
// waits well beyond the next state, so the bar's thread sleeps); when they stop, the frames fill in
// at about 30 a second; a message stands still once its transitions are over; a hidden window draws
// nothing (it is drawn whole when it shows).
TEST(BarFrames, OneFrameForEachStateAndNoneWhileTheBarStandsStill) {
  Bar bar;
  bar.show();
  bar.record_for(0.3);
  bar.frames_drawn = 0;
  bar.record_for(1.0);
  EXPECT_GE(bar.frames_drawn, 29);
  EXPECT_LE(bar.frames_drawn, 31);
  EXPECT_GE(*bar.frames.next_due() - bar.now, 0.2);

  bar.run_for(0.3);  // no states: the wave eases on by itself
  bar.frames_drawn = 0;
  bar.run_for(1.0);
  EXPECT_GE(bar.frames_drawn, 29);
  EXPECT_LE(bar.frames_drawn, 31);

  bar.frames.take(pill_of(R"({"phase":"done","message":"Saved"})"), bar.now);
  bar.run_for(1.0);
  bar.frames_drawn = 0;
  bar.run_for(1.0);
  EXPECT_EQ(bar.frames_drawn, 0);
  EXPECT_FALSE(bar.frames.next_due());

  bar.show(false);
  bar.record_for(0.5);
  bar.run_for(0.5);
  EXPECT_EQ(bar.frames_drawn, 0);
}

// "hidden" asks for the window's hiding 250 ms after it came, once, and not when the bar has shown
// again by then; hiding the window takes back what is pending.
TEST(BarFrames, HidingIsAskedOnceAQuarterSecondAfterHidden) {
  Bar bar;
  bar.show();
  bar.record_for(0.3);
  bar.frames.take(pill_of(R"({"phase":"hidden"})"), bar.now);
  bar.run_for(0.1);
  bar.frames.take(pill_of(R"({"phase":"hidden"})"), bar.now);
  bar.run_for(0.14);
  EXPECT_EQ(bar.hides, 0);
  bar.run_for(0.02);
  EXPECT_EQ(bar.hides, 1);
  bar.run_for(0.5);
  EXPECT_EQ(bar.hides, 1);

  bar.frames.take(pill_of(R"({"phase":"hidden"})"), bar.now);
  bar.record_for(0.3);  // recording again before the hiding came due
  EXPECT_EQ(bar.hides, 1);

  bar.frames.take(pill_of(R"({"phase":"hidden"})"), bar.now);
  bar.show(false);
  bar.run_for(0.5);
  EXPECT_EQ(bar.hides, 1);
}

// The window's cut follows the capsule at rest: a new scale or a message's width changes it, the
// states of a recording do not.
TEST(BarFrames, TheCutChangesWithTheCapsuleOnly) {
  Bar bar;
  bar.show();
  bar.frames.take(pill_of(R"({"phase":"recording","level":0.5})"), bar.now);  // the bar comes on: its cut is the capsule
  const int at_start = bar.shape_changes;
  bar.record_for(0.5);
  EXPECT_EQ(bar.shape_changes, at_start);
  bar.frames.take(pill_of(R"({"phase":"recording","level":0.5,"scale":1.5})"), bar.now);
  EXPECT_EQ(bar.shape_changes, at_start + 1);
  const ShapeBox box = bar.frames.shape();
  EXPECT_NEAR(box.radius, 15 * 1.5, 0.01);
  bar.frames.take(pill_of(R"({"phase":"done","message":"A message long enough to widen the capsule"})"), bar.now);
  EXPECT_EQ(bar.shape_changes, at_start + 2);
  EXPECT_GT(bar.frames.shape().width, box.width);
}

// The brightest channel the window shows inside the box, as an exposure paints it whole (it does
// not count as a frame drawn).
int brightest_inside(Bar& bar, const ShapeBox& box) {
  const int drawn = bar.frames_drawn;
  bar.picture.reset();
  bar.frames.expose(bar.now);
  bar.frames_drawn = drawn;
  if (!bar.picture) return 0;
  cairo_surface_t* surface = bar.picture.get();
  cairo_surface_flush(surface);
  int brightest = 0;
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + 4 * x, 4);
      brightest = std::max({brightest, int(pixel >> 16 & 255), int(pixel >> 8 & 255), int(pixel & 255)});
    }
  return brightest;
}

// Where no compositing manager blends it the window is opaque and cut to the capsule, and cannot
// show the bar half faded: the bar comes whole from its first frame and goes whole at once, its cut
// emptied and its last frame kept, with nothing drawn after it (no dark capsule left without what
// it showed).
TEST(BarFrames, AnOpaqueBarComesAndGoesWhole) {
  Bar bar;
  bar.show();
  EXPECT_EQ(bar.frames.shape().width, 0) << "nothing shows before a state";
  bar.frames.take(pill_of(R"({"phase":"done","level":0,"mode":"","message":"Cancelled","theme":"fluid","scale":1})"), bar.now);
  const ShapeBox capsule = bar.frames.shape();
  ASSERT_GT(capsule.width, 50);
  EXPECT_GT(brightest_inside(bar, capsule), 120) << "the message shows from the first frame";
  bar.run_for(1.0);

  bar.frames_drawn = 0;
  const int cuts = bar.shape_changes;
  bar.frames.take(pill_of(R"({"phase":"hidden","level":0,"mode":"","message":"","theme":"","accent":"","scale":0})"), bar.now);
  EXPECT_EQ(bar.frames.shape().width, 0);
  EXPECT_EQ(bar.shape_changes, cuts + 1);
  for (int step = 0; step < 10; ++step) {
    bar.run_for(0.03);
    EXPECT_GT(brightest_inside(bar, capsule), 120) << "the last frame stays until the cut takes it away";
  }
  EXPECT_EQ(bar.frames_drawn, 0);
  EXPECT_EQ(bar.hides, 1);

  // Shown again, it comes whole at once.
  bar.frames.take(pill_of(R"({"phase":"recording","level":0.5,"mode":"dictation","theme":"mono","scale":1})"), bar.now);
  EXPECT_GT(bar.frames.shape().width, 0);
  EXPECT_GT(brightest_inside(bar, bar.frames.shape()), 120) << "the wave shows from the first frame";
}

}  // namespace
}  // namespace quintava::platform::lnx
