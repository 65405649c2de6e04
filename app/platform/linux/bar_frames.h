#pragma once
// The recording bar's frames: the bar's state (bar_look) as it comes, the show and hide
// transitions, the glow, the eased level, and about 30 frames a second drawn (bar_drawing) into the
// canvas and put on the window while the bar shows and moves: each state of a recording draws one,
// and the frames' own timing fills in when none come. Nothing is drawn while the window is hidden
// or the bar stands still with a message. Touches nothing of GTK: what the window must do (its cut,
// its hiding, GTK's painting) goes out through Needs. Used by the bar's thread alone (bar_thread).
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/bar_canvas.h"
#include "platform/linux/bar_drawing.h"
#include "platform/linux/bar_look.h"
#include "platform/linux/window_shape.h"

namespace quintava::platform::lnx {

// What the window is now, as the event loop sees it.
struct BarSurface {
  CanvasTarget canvas;
  bool visible = false;
  // Opaque and cut (X Shape) to the capsule at rest; else see-through with the shadow and glow.
  bool cut = false;
};

class BarFrames {
 public:
  // What the frames ask of the window; each is called on the bar's thread and only hands the work
  // over (to the event loop).
  struct Needs {
    std::function<void(const ShapeBox&)> shape_changed;  // the capsule at rest, the cut, moved or changed size
    std::function<void()> hide;                          // "hidden" has stood for 250 ms
    // The canvas cannot put this part itself: GTK paints it from the picture of the canvas. Once
    // the canvas puts its pixels again, an empty area and no picture.
    std::function<void(const CanvasArea&, CanvasPicture)> draw;
  };

  // The window's size in units; `reduced_motion`: no animation (GTK's animations are off).
  BarFrames(double width, double height, bool reduced_motion, Needs needs);

  // The bar's state from now on.
  void take(const PillState& state, double now);
  // The window changed (realized, shown, hidden, its look).
  void set_surface(const BarSurface& surface, double now);
  // When the frames next have work (a frame, a hiding); nothing while they wait for a state.
  std::optional<double> next_due() const;
  // Does the work due at `now`.
  void run_due(double now);
  // An exposure: the whole frame as it stands at `now`, drawn and put on the window.
  void expose(double now);

  bool hidden() const { return bar_.hidden(); }
  // The capsule at rest, the window's cut while it is opaque.
  ShapeBox shape();

 private:
  // The part of the window the bar may cover now (with its shadow and glow when see-through).
  CanvasArea footprint();
  // The part of the window a frame may change: the bar's footprint now and at the last frame.
  CanvasArea changed_area();
  // Draws the frame at `now` into the canvas over `area` and puts that part on the window.
  void render(const CanvasArea& area, double now);
  void show_area(const CanvasArea& area);
  BarFrame frame_at(double now) const;
  bool draw_into(const CanvasArea& area, double now);
  bool draw_wave_alone(double now);
  // Starts the frames when the bar moves and none run.
  void animate(double now);
  // Whether anything moves: the wave, a transition, the glow.
  bool moving(double now) const;
  BarFade fade_now(double now) const;
  double glow_now(double now) const;
  // Draws the next frame; `from_state`: a state that came drew it (the next waits a little longer).
  void frame(double now, bool from_state = false);
  void stop_frames(double now);
  bool recording_states() const;
  void note_shape();

  double width_, height_;
  bool reduced_motion_;
  Needs needs_;
  BarSurface surface_;
  BarState bar_;
  BarPainter painter_;
  BarCanvas canvas_;
  // What stood under the wave when the canvas kept its pixels: while it stands so, a frame redraws
  // the wave alone.
  struct UnderWave {
    BarLayout layout;
    BarFade fade;
    std::optional<std::string> timer;
    bool operator==(const UnderWave&) const = default;
  };
  std::optional<UnderWave> under_wave_;
  CanvasArea last_footprint_;
  std::optional<ShapeBox> shape_;  // the last one noted
  bool pictured_ = false;          // GTK paints pictures of the canvas (it could not put its pixels)

  bool running_ = false;              // whether frames are drawn
  std::optional<double> frame_due_;   // the next frame's time while they run
  bool state_came_ = false;           // a state came since the last frame
  std::optional<double> hide_due_;
  double last_frame_ = -1e9;
  double stopped_at_ = 0;
  double t_ = 0;  // the time of the frame drawn last
  double shown_ = 0;
  // The show or hide transition: where it started and when.
  bool on_ = false;
  BarFade fade_from_;
  double fade_start_ = -1e9;
  double fade_scale_ = 1;
  // The glow's opacity transition.
  double glow_from_ = 0, glow_to_ = 0, glow_start_ = -1e9;
};

}  // namespace quintava::platform::lnx
