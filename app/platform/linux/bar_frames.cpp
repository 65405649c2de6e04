#include "platform/linux/bar_frames.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quintava::platform::lnx {
namespace {

constexpr double frame_seconds = 0.033;  // about 30 frames a second
// A state draws the frame, and the next frame waits this much longer than a frame, so that it only
// fills in when no state came: one frame per state. A recording's states come every 33 ms, and the
// frames fill in only after they stopped a while, so that the thread that would draw them sleeps
// meanwhile.
constexpr double state_slack_seconds = 0.015;
constexpr double recording_slack_seconds = 0.25;
// A state that comes sooner than this after the last frame waits for the next one.
constexpr double least_frame_seconds = 0.02;
// The look's timings (ui/pill-look.json): the show and hide transitions (the longer of the two),
// the glow's fade and the hiding after "hidden".
constexpr double fade_seconds = std::max(pill_look::timings::fade, pill_look::timings::grow);
constexpr double glow_seconds = pill_look::timings::glow_fade;
constexpr double hide_delay_seconds = pill_look::timings::hide_delay;

}  // namespace

BarFrames::BarFrames(double width, double height, bool reduced_motion, Needs needs)
    : width_(width), height_(height), reduced_motion_(reduced_motion), needs_(std::move(needs)) {}

void BarFrames::take(const PillState& state, double at) {
  bar_.set(state);
  const bool on = !bar_.hidden();
  if (on != on_ || (on && bar_.scale() != fade_scale_)) {
    fade_from_ = fade_now(at);
    fade_start_ = at;
    fade_scale_ = bar_.scale();
    on_ = on;
  }
  // One pending hide stands for the page's timer per "hidden": the first to come due decides.
  if (!on && !hide_due_) hide_due_ = at + hide_delay_seconds;
  note_shape();
  animate(at);
  // A hidden window is drawn whole when it shows (its exposure).
  if (!surface_.visible) return;
  if (!running_ || at - last_frame_ >= least_frame_seconds) state_came_ = true;
  // A recording's state too soon after the last frame is shown by the next state's: the frames'
  // own timing leaves the frames to the states again.
  else if (recording_states()) frame_due_ = last_frame_ + frame_seconds + recording_slack_seconds;
}

void BarFrames::set_surface(const BarSurface& surface, double at) {
  const bool shown = surface.visible && !surface_.visible;
  const bool look = surface.cut != surface_.cut;
  surface_ = surface;
  canvas_.set_target(surface.canvas);
  if (look) {
    under_wave_.reset();
    shape_.reset();
    note_shape();
  }
  if (!surface.visible) {
    hide_due_.reset();
    if (running_) stop_frames(at);
  } else if (shown) {
    animate(at);
  }
}

std::optional<double> BarFrames::next_due() const {
  if (state_came_) return -1e9;
  if (frame_due_ && hide_due_) return std::min(*frame_due_, *hide_due_);
  return frame_due_ ? frame_due_ : hide_due_;
}

void BarFrames::run_due(double at) {
  if (hide_due_ && at >= *hide_due_) {
    hide_due_.reset();
    if (bar_.hidden() && needs_.hide) needs_.hide();
  }
  const bool from_state = std::exchange(state_came_, false);
  if (running_ && (from_state || (frame_due_ && at >= *frame_due_))) frame(at, from_state);
  else if (from_state) render(changed_area(), at);
}

void BarFrames::expose(double at) {
  const CanvasArea whole{0, 0, surface_.canvas.width, surface_.canvas.height};
  // An opaque bar that went off shows its last frame until its empty cut takes it away.
  if (surface_.cut && !on_) return show_area(whole);
  render(whole, at);
}

// The cut is the capsule at rest: its layout box scaled by the bar's scale about its origin. A bar
// that is off has none: an opaque window cannot fade it, so it goes whole at once.
ShapeBox BarFrames::shape() {
  if (!on_) return ShapeBox{};
  const BarLayout bar = painter_.layout(bar_, width_, height_);
  const double s = bar_.scale();
  const double x = bar.origin_x + (bar.x - bar.origin_x) * s, y = bar.origin_y + (bar.y - bar.origin_y) * s;
  ShapeBox box;
  box.x = static_cast<int>(std::lround(x));
  box.y = static_cast<int>(std::lround(y));
  box.width = std::max(0, static_cast<int>(std::lround(x + bar.width * s)) - box.x);
  box.height = std::max(0, static_cast<int>(std::lround(y + bar.height * s)) - box.y);
  box.radius = std::max(0.0, bar.height / 2 * s);
  return box;
}

void BarFrames::note_shape() {
  if (!surface_.cut) return;
  const ShapeBox box = shape();
  if (shape_ && same_cut(*shape_, box))
    return;
  shape_ = box;
  if (needs_.shape_changed) needs_.shape_changed(box);
}

// The capsule at the largest its transition makes it (the scale it comes from or goes to, with the
// overshoot), with its shadow and the glow under it (an opaque window shows its cut alone).
CanvasArea BarFrames::footprint() {
  const BarLayout bar = painter_.layout(bar_, width_, height_);
  const bool cut = surface_.cut;
  const double s = std::max({std::abs(fade_from_.scale), std::abs(bar_.scale()), 1.0}) * 1.25;
  const double pad = cut ? 1 : 40 * s;
  double left = bar.origin_x + (bar.x - bar.origin_x) * s - pad;
  double right = bar.origin_x + (bar.x + bar.width - bar.origin_x) * s + pad;
  double top = bar.origin_y + (bar.y - bar.origin_y) * s - pad;
  double bottom = height_;
  if (!cut) {
    namespace glow = pill_look::glow;
    const double blur = std::ceil(3 * glow::blur) + 1;
    left = std::min(left, width_ / 2 - glow::width / 2 - blur);
    right = std::max(right, width_ / 2 + glow::width / 2 + blur);
    top = std::min(top, height_ - glow::below - glow::height - blur);
  }
  left = std::max(0.0, std::floor(left));
  top = std::max(0.0, std::floor(top));
  right = std::min(width_, std::ceil(right));
  return CanvasArea{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                    static_cast<int>(bottom - top)};
}

// What the last frame drew and this one may not cover (a narrower capsule, a smaller scale) is
// cleared with it.
CanvasArea BarFrames::changed_area() {
  const CanvasArea now = footprint();
  const CanvasArea area = united(now, last_footprint_);
  last_footprint_ = now;
  return area;
}

void BarFrames::render(const CanvasArea& area, double at) {
  if (draw_into(area, at)) show_area(area);
}

// Where the canvas cannot put its pixels on the window itself, GTK paints a picture of them.
void BarFrames::show_area(const CanvasArea& area) {
  const bool put = canvas_.put(area);
  if (!needs_.draw) return;
  if (!put) {
    pictured_ = true;
    needs_.draw(area, canvas_.picture());
  } else if (pictured_) {
    pictured_ = false;
    needs_.draw({}, nullptr);
  }
}

BarFrame BarFrames::frame_at(double at) const {
  BarFrame frame;
  frame.state = &bar_;
  frame.t = t_;
  frame.shown = shown_;
  frame.fade = fade_now(at);
  frame.glow = glow_now(at);
  return frame;
}

// The frame drawn into the canvas over `area`. The wave of a bar at rest goes on apart, over the
// pixels under it, which an opaque bar keeps: the frames after it that change the wave alone start
// from them (draw_wave_alone).
bool BarFrames::draw_into(const CanvasArea& area, double at) {
  // An opaque bar that went off keeps its last frame until its empty cut takes it away whole: a
  // frame fading it would leave the dark capsule without what it showed.
  if (surface_.cut && !on_) return false;
  cairo_t* cr = canvas_.begin(area);
  if (!cr) return false;
  const BarFrame frame = frame_at(at);
  const bool at_rest = frame.fade.opacity >= 1;
  painter_.draw(cr, frame, width_, height_, !surface_.cut, !at_rest);
  cairo_destroy(cr);
  canvas_.drop_kept();
  under_wave_.reset();
  if (!at_rest) return true;
  const BarLayout layout = painter_.layout(bar_, width_, height_);
  if (surface_.cut && layout.wave_x >= 0) {
    canvas_.keep(painter_.wave_area(frame, layout));
    under_wave_ = UnderWave{layout, frame.fade, bar_.timer_text()};
  }
  painter_.put_wave(canvas_.pixels(), canvas_.pixel_scale(), frame, layout);
  return true;
}

// A frame that changes the wave alone (the bar at rest, its layout and texts as when its pixels were
// kept): the kept pixels back, the wave over them, and only the wave's part put on the window.
bool BarFrames::draw_wave_alone(double at) {
  if (!under_wave_) return false;
  const BarFrame frame = frame_at(at);
  const BarLayout layout = painter_.layout(bar_, width_, height_);
  if (frame.fade.opacity < 1 || !(UnderWave{layout, frame.fade, bar_.timer_text()} == *under_wave_) ||
      !canvas_.restore())
    return false;
  painter_.put_wave(canvas_.pixels(), canvas_.pixel_scale(), frame, layout);
  show_area(painter_.wave_area(frame, layout));
  return true;
}

// An opaque window shows the bar whole or not at all: its transitions change its scale alone.
BarFade BarFrames::fade_now(double at) const {
  BarFade fade = fade_at(on_, fade_scale_, fade_from_, at - fade_start_, reduced_motion_);
  if (surface_.cut) fade.opacity = on_ ? 1 : 0;
  return fade;
}

double BarFrames::glow_now(double at) const {
  if (reduced_motion_) return glow_to_;
  const auto& curve = pill_look::timings::glow_curve;
  return glow_from_ + (glow_to_ - glow_from_) *
                          cubic_bezier(curve[0], curve[1], curve[2], curve[3], (at - glow_start_) / glow_seconds);
}

// A bar faded out ("hidden") or showing a message stands still once its transitions are over.
bool BarFrames::moving(double at) const {
  return (!bar_.message_mode() && !bar_.hidden()) || at - fade_start_ < fade_seconds ||
         at - glow_start_ < glow_seconds;
}

// While the frames stood still the wave eased on towards 0 (its target with a message): it goes on
// from where the missed frames (at 60 a second) would have taken it.
void BarFrames::animate(double at) {
  if (running_ || !surface_.visible) return;
  shown_ *= std::pow(1 - pill_look::wave::ease, std::floor((at - stopped_at_) * 60));
  running_ = true;
  last_frame_ = at;
  frame_due_ = at + frame_seconds;
}

// A recording sends its states every 33 ms; a message it shows stands still.
bool BarFrames::recording_states() const { return bar_.recording() && !bar_.message_mode(); }

void BarFrames::stop_frames(double at) {
  running_ = false;
  stopped_at_ = at;
  frame_due_.reset();
}

void BarFrames::frame(double at, bool from_state) {
  last_frame_ = at;
  t_ = reduced_motion_ ? pill_look::wave::still_at : at;
  shown_ = ease_shown(shown_, bar_.level_target());
  const double glow = glow_opacity(bar_, shown_);
  if (glow != glow_to_) {
    glow_from_ = glow_now(at);
    glow_to_ = glow;
    glow_start_ = at;
  }
  if (!draw_wave_alone(at)) render(changed_area(), at);
  if (!moving(at)) return stop_frames(at);
  frame_due_ = at + frame_seconds + (from_state ? (recording_states() ? recording_slack_seconds : state_slack_seconds) : 0);
}

}  // namespace quintava::platform::lnx
