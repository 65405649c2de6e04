#include "platform/linux/bar_window.h"

#include <gtk/gtk.h>

#include <cmath>

#include "platform/linux/window_options.h"

namespace quintava::platform::lnx {
namespace {

constexpr double frame_seconds = 0.033;  // about 30 frames a second
// While a recording's states come (one every 33 ms) each draws the frame, and the timer waits this
// much longer than a frame, so that it only fills in when they stop: one wake-up per frame, not two.
constexpr double state_slack_seconds = 0.015;
// A state that comes sooner than this after the last frame waits for the next one.
constexpr double least_frame_seconds = 0.02;
constexpr double fade_seconds = 0.25;    // the longest of the show and hide transitions
constexpr double glow_seconds = 0.2;
constexpr unsigned hide_delay_ms = 250;

bool animations_off() {
  gboolean enabled = TRUE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
  return !enabled;
}

}  // namespace


struct BarWindow::Signals {
  static gboolean on_draw(GtkWidget*, cairo_t* cr, BarWindow* self) {
    self->expose(cr);
    return TRUE;
  }
  static void on_unrealize(GtkWidget*, BarWindow* self) { self->canvas_->forget_window(); }
  // The frames' timer: a source whose ready time each frame sets (or clears when the bar stands still).
  struct FrameSource {
    GSource source;
    BarWindow* window;
  };
  static gboolean on_frame(GSource* source, GSourceFunc, gpointer) {
    BarWindow* self = reinterpret_cast<FrameSource*>(source)->window;
    self->frame(self->now());
    return G_SOURCE_CONTINUE;
  }
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, BarWindow* self) {
    self->publish();
    return FALSE;
  }
  static gboolean on_map(GtkWidget*, GdkEvent*, BarWindow* self) {
    shape_frame(self->window_, self->state_.click_through);
    self->publish();
    return FALSE;
  }
  static void on_realize(GtkWidget*, BarWindow* self) {
    apply_window_functions(self->window_, self->config_);
    if (self->cut_) cut_to(self->window_, self->shape_.value_or(ShapeBox{}));
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, BarWindow*) { return TRUE; }  // the bar stays
  static gboolean on_hide_delay(gpointer data) {
    auto* self = static_cast<BarWindow*>(data);
    self->hide_timer_ = 0;
    if (self->bar_.hidden()) self->hide();
    return G_SOURCE_REMOVE;
  }
  static void on_composited_changed(GdkScreen*, BarWindow* self) { self->follow_compositing(); }
};

BarWindow::BarWindow(const WindowConfig& config, const std::string& default_title,
                     std::function<void(const WindowState&)> changed)
    : config_(config), changed_(std::move(changed)), reduced_motion_(animations_off()) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.value_or(default_title).c_str());
  canvas_ = std::make_unique<BarCanvas>(window_);
  static GSourceFuncs frame_functions{nullptr, nullptr, Signals::on_frame, nullptr, nullptr, nullptr};
  frames_ = g_source_new(&frame_functions, sizeof(Signals::FrameSource));
  reinterpret_cast<Signals::FrameSource*>(frames_)->window = this;
  g_source_set_ready_time(frames_, -1);
  g_source_attach(frames_, nullptr);
  area_ = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window_), area_);
  gtk_widget_show(area_);
  apply_window_options(window_, area_, config_);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
    gtk_widget_set_visual(window_, visual);
  gtk_widget_set_app_paintable(window_, TRUE);
  g_signal_connect(area_, "draw", G_CALLBACK(Signals::on_draw), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::on_configure), this);
  g_signal_connect(window_, "realize", G_CALLBACK(Signals::on_realize), this);
  g_signal_connect(window_, "unrealize", G_CALLBACK(Signals::on_unrealize), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(Signals::on_map), this);
  g_signal_connect(gtk_widget_get_screen(window_), "composited-changed", G_CALLBACK(Signals::on_composited_changed),
                   this);
  apply_look();
  state_.label = config_.label;
  state_.title = gtk_window_get_title(GTK_WINDOW(window_));
  state_.always_on_top = config_.always_on_top;
}

BarWindow::~BarWindow() {
  if (hide_timer_) g_source_remove(hide_timer_);
  g_source_destroy(frames_);
  g_source_unref(frames_);
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(area_, this);
  canvas_.reset();  // its X resources go while the window's display is known
  gtk_widget_destroy(window_);
}

double BarWindow::now() const { return g_get_monotonic_time() / 1e6; }

bool BarWindow::cut_here() const { return !screen_composited(window_) || !draws_with_gpu(); }

void BarWindow::apply_look() {
  cut_ = cut_here();
  under_wave_.reset();
  shape_.reset();
  if (cut_) update_shape();
  else cut_to(window_, std::nullopt);
  gtk_widget_queue_draw(area_);
}

// A compositing manager started or ended: the window takes the look that fits once it is hidden
// (at once when it is).
void BarWindow::follow_compositing() {
  if (cut_ == cut_here()) return;
  look_outdated_ = gtk_widget_get_visible(window_);
  if (!look_outdated_) apply_look();
}

// The cut is the capsule at rest: its layout box scaled by the bar's scale about its origin.
void BarWindow::update_shape() {
  if (!cut_) return;
  const BarLayout bar = painter_.layout(bar_, config_.width, config_.height);
  const double s = bar_.scale();
  const double x = bar.origin_x + (bar.x - bar.origin_x) * s, y = bar.origin_y + (bar.y - bar.origin_y) * s;
  ShapeBox box;
  box.x = static_cast<int>(std::lround(x));
  box.y = static_cast<int>(std::lround(y));
  box.width = std::max(0, static_cast<int>(std::lround(x + bar.width * s)) - box.x);
  box.height = std::max(0, static_cast<int>(std::lround(y + bar.height * s)) - box.y);
  box.radius = std::max(0.0, bar.height / 2 * s);
  if (shape_ && shape_->x == box.x && shape_->y == box.y && shape_->width == box.width &&
      shape_->height == box.height && shape_->radius == box.radius)
    return;
  shape_ = box;
  cut_to(window_, box);
}

void BarWindow::show() {
  gtk_widget_show(window_);
  publish();
  animate();
}

void BarWindow::hide() {
  if (hide_timer_) g_source_remove(std::exchange(hide_timer_, 0));
  gtk_widget_hide(window_);
  if (running_) stop_frames(now());
  if (look_outdated_) {
    look_outdated_ = false;
    apply_look();
  }
  publish();
}

void BarWindow::minimize() {
  if (config_.minimizable) gtk_window_iconify(GTK_WINDOW(window_));
}

void BarWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void BarWindow::move(int x, int y) {
  move_window(window_, x, y);
  publish();
}

void BarWindow::set_click_through(bool on) {
  state_.click_through = on;
  set_input_through(window_, on);
  publish();
}

void BarWindow::publish() {
  read_placement(window_, state_);
  if (changed_) changed_(state_);
}

void BarWindow::send_event(std::string_view name, std::string_view payload) {
  if (name != event || !bar_.merge(payload)) return;
  const double at = now();
  const bool on = !bar_.hidden();
  if (on != on_ || (on && bar_.scale() != fade_scale_)) {
    fade_from_ = fade_now(at);
    fade_start_ = at;
    fade_scale_ = bar_.scale();
    on_ = on;
  }
  // One pending hide stands for the page's timer per "hidden": the first to fire decides.
  if (!on && !hide_timer_) hide_timer_ = g_timeout_add(hide_delay_ms, Signals::on_hide_delay, this);
  update_shape();
  animate();
  if (!running_) render(changed_area(), at);
  else if (at - last_frame_ >= least_frame_seconds) frame(at, true);
}

// The capsule at the largest its transition makes it (the scale it comes from or goes to, with the
// overshoot), with its shadow and the glow under it (an opaque window shows its cut alone).
CanvasArea BarWindow::footprint() {
  const BarLayout bar = painter_.layout(bar_, config_.width, config_.height);
  const double s = std::max({std::abs(fade_from_.scale), std::abs(bar_.scale()), 1.0}) * 1.25;
  const double pad = cut_ ? 1 : 40 * s;
  double left = bar.origin_x + (bar.x - bar.origin_x) * s - pad;
  double right = bar.origin_x + (bar.x + bar.width - bar.origin_x) * s + pad;
  double top = bar.origin_y + (bar.y - bar.origin_y) * s - pad;
  double bottom = config_.height;
  if (!cut_) {
    left = std::min(left, config_.width / 2 - 90 - 43);
    right = std::max(right, config_.width / 2 + 90 + 43);
    top = std::min(top, config_.height - 36 - 43);
  }
  left = std::max(0.0, std::floor(left));
  top = std::max(0.0, std::floor(top));
  right = std::min(config_.width, std::ceil(right));
  return CanvasArea{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                    static_cast<int>(bottom - top)};
}

// What the last frame drew and this one may not cover (a narrower capsule, a smaller scale) is
// cleared with it.
CanvasArea BarWindow::changed_area() {
  const CanvasArea now = footprint();
  const CanvasArea area = united(now, last_footprint_);
  last_footprint_ = now;
  return area;
}

void BarWindow::render(const CanvasArea& area, double at) {
  if (draw_into(area, at)) show_area(area);
}

// Where the canvas cannot put its pixels on the window itself, GTK draws them.
void BarWindow::show_area(const CanvasArea& area) {
  if (!canvas_->put(area)) gtk_widget_queue_draw_area(area_, area.x, area.y, area.width, area.height);
}

BarFrame BarWindow::frame_at(double at) const {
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
bool BarWindow::draw_into(const CanvasArea& area, double at) {
  cairo_t* cr = canvas_->begin(area);
  if (!cr) return false;
  const BarFrame frame = frame_at(at);
  const bool at_rest = frame.fade.opacity >= 1;
  painter_.draw(cr, frame, config_.width, config_.height, !cut_, !at_rest);
  cairo_destroy(cr);
  canvas_->drop_kept();
  under_wave_.reset();
  if (!at_rest) return true;
  const BarLayout layout = painter_.layout(bar_, config_.width, config_.height);
  if (cut_ && layout.wave_x >= 0) {
    canvas_->keep(painter_.wave_area(frame, layout));
    under_wave_ = UnderWave{layout, frame.fade, bar_.timer_text()};
  }
  painter_.put_wave(canvas_->pixels(), canvas_->pixel_scale(), frame, layout);
  return true;
}

// A frame that changes the wave alone (the bar at rest, its layout and texts as when its pixels were
// kept): the kept pixels back, the wave over them, and only the wave's part put on the window.
bool BarWindow::draw_wave_alone(double at) {
  if (!under_wave_) return false;
  const BarFrame frame = frame_at(at);
  const BarLayout layout = painter_.layout(bar_, config_.width, config_.height);
  if (frame.fade.opacity < 1 || !(UnderWave{layout, frame.fade, bar_.timer_text()} == *under_wave_) ||
      !canvas_->restore())
    return false;
  painter_.put_wave(canvas_->pixels(), canvas_->pixel_scale(), frame, layout);
  show_area(painter_.wave_area(frame, layout));
  return true;
}

// An exposure: the whole frame as it stands now, from the canvas.
void BarWindow::expose(cairo_t* cr) {
  draw_into({0, 0, gtk_widget_get_allocated_width(window_), gtk_widget_get_allocated_height(window_)}, now());
  canvas_->paint(cr);
}

BarFade BarWindow::fade_now(double at) const {
  return fade_at(on_, fade_scale_, fade_from_, at - fade_start_, reduced_motion_);
}

double BarWindow::glow_now(double at) const {
  if (reduced_motion_) return glow_to_;
  return glow_from_ + (glow_to_ - glow_from_) * cubic_bezier(0.25, 0.1, 0.25, 1, (at - glow_start_) / glow_seconds);
}

// A bar faded out ("hidden") or showing a message stands still once its transitions are over.
bool BarWindow::moving(double at) const {
  return (!bar_.message_mode() && !bar_.hidden()) || at - fade_start_ < fade_seconds ||
         at - glow_start_ < glow_seconds;
}

// While the frames stood still the wave eased on towards 0 (its target with a message): it goes on
// from where the missed frames (at 60 a second) would have taken it.
void BarWindow::animate() {
  if (running_ || !gtk_widget_get_visible(window_)) return;
  const double at = now();
  shown_ *= std::pow(0.75, std::floor((at - stopped_at_) * 60));
  running_ = true;
  last_frame_ = at;
  g_source_set_ready_time(frames_, static_cast<gint64>((at + frame_seconds) * 1e6));
}

void BarWindow::stop_frames(double at) {
  running_ = false;
  stopped_at_ = at;
  g_source_set_ready_time(frames_, -1);
}

void BarWindow::frame(double at, bool from_state) {
  last_frame_ = at;
  t_ = reduced_motion_ ? 1.2 : at;
  shown_ = ease_shown(shown_, bar_.level_target());
  const double glow = glow_opacity(bar_, shown_);
  if (glow != glow_to_) {
    glow_from_ = glow_now(at);
    glow_to_ = glow;
    glow_start_ = at;
  }
  if (!draw_wave_alone(at)) render(changed_area(), at);
  if (!moving(at)) return stop_frames(at);
  const double next = at + frame_seconds + (from_state ? state_slack_seconds : 0);
  g_source_set_ready_time(frames_, static_cast<gint64>(next * 1e6));
}

}  // namespace quintava::platform::lnx
