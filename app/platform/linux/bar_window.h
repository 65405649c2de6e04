#pragma once
// The recording bar's window, drawn by the program itself (bar_drawing) from the "pill" events'
// state (bar_look): a GTK window made hidden with the options of its configuration. Where a
// compositing manager blends it and a GPU draws it, it is see-through with the capsule's shadow and
// glow; elsewhere it is drawn opaque and cut (X Shape) to the capsule at rest. While it shows and
// moves, about 30 frames a second are drawn into its canvas and put on the X window outside GTK's
// paint cycle: each state a recording sends draws one, and a timer fills in when none come. Nothing
// is drawn while the window is hidden or stands still with a message. Once "hidden" has stood for
// 250 ms the window hides itself.
#include <functional>
#include <memory>
#include <optional>

#include "platform/linux/bar_canvas.h"
#include "platform/linux/bar_drawing.h"
#include "platform/linux/bar_look.h"
#include "platform/linux/host_window.h"
#include "platform/linux/window_shape.h"

typedef struct _GdkScreen GdkScreen;
typedef struct _GSource GSource;

namespace quintava::platform::lnx {

class BarWindow final : public HostWindow {
 public:
  // The event the bar's state comes in.
  static constexpr std::string_view event = "pill";

  // `changed` receives the window's state at each change.
  BarWindow(const WindowConfig& config, const std::string& default_title,
            std::function<void(const WindowState&)> changed);
  ~BarWindow() override;
  BarWindow(const BarWindow&) = delete;
  BarWindow& operator=(const BarWindow&) = delete;

  void show() override;
  void hide() override;
  void minimize() override;
  void unminimize() override;
  void focus() override {}  // the bar never takes the focus
  void toggle_maximize() override {}
  void move(int x, int y) override;
  void set_click_through(bool on) override;
  void send_event(std::string_view name, std::string_view payload) override;
  const WindowConfig& config() const override { return config_; }
  GtkWidget* widget() const override { return window_; }
  const WindowState& state() const override { return state_; }

 private:
  struct Signals;
  friend struct Signals;

  void apply_look();
  bool cut_here() const;
  void follow_compositing();
  void update_shape();
  void publish();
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
  void animate();
  // Whether anything moves: the wave, a transition, the glow.
  bool moving(double now) const;
  BarFade fade_now(double now) const;
  double glow_now(double now) const;
  // Draws the next frame; `from_state`: a state that came drew it (the timer waits a little longer).
  void frame(double now, bool from_state = false);
  void stop_frames(double now);
  void expose(cairo_t* cr);
  double now() const;

  WindowConfig config_;
  std::function<void(const WindowState&)> changed_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  WindowState state_;
  BarState bar_;
  BarPainter painter_;
  std::unique_ptr<BarCanvas> canvas_;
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
  bool reduced_motion_ = false;

  bool cut_ = false;
  bool look_outdated_ = false;
  std::optional<ShapeBox> shape_;

  GSource* frames_ = nullptr;  // the frames' timer
  bool running_ = false;       // whether frames are drawn
  unsigned hide_timer_ = 0;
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
