#pragma once
// The recording bar's window, drawn by the program itself: a GTK window made hidden with the
// options of its configuration, whose frames the bar's own thread draws (bar_thread, bar_frames)
// from the states the program gives the bar (native_bar). GTK only hands on its exposures and does
// what must be done on the event loop: showing, hiding, the cut and the placement. Where a
// compositing manager blends it, it is see-through with the capsule's shadow and glow; elsewhere
// it is drawn opaque and cut (X Shape) to the capsule at rest, which shows whole or not at all. Once "hidden" has
// stood for 250 ms the window hides itself. Lives on the event-loop thread.
#include <functional>
#include <memory>
#include <optional>

#include "platform/linux/bar_frames.h"
#include "platform/linux/host_window.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/native_bar.h"
#include "platform/linux/window_shape.h"

typedef struct _GdkScreen GdkScreen;

namespace quintava::platform::lnx {

class BarWindow final : public HostWindow {
 public:
  // The window of `bar`, which draws in it from now on. `changed` receives the window's state at
  // each change; `loop` takes the work the bar's thread hands to the event loop.
  BarWindow(const WindowConfig& config, const std::string& default_title, std::shared_ptr<NativeBar> bar,
            std::function<void(const WindowState&)> changed, MainLoop::Poster loop);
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
  // The bar shows no page: its states come through the platform's recording bar.
  void send_event(std::string_view, std::string_view) override {}
  const WindowConfig& config() const override { return config_; }
  GtkWidget* widget() const override { return window_; }
  const WindowState& state() const override { return state_; }

 private:
  struct Signals;
  friend struct Signals;

  BarFrames::Needs needs();
  // Tells the frames what the window is now.
  void tell_frames();
  BarSurface surface() const;
  void apply_look();
  bool cut_here() const;
  void follow_compositing();
  void update_shape(const ShapeBox& box);
  void hide_if_hidden();
  void publish();

  WindowConfig config_;
  std::function<void(const WindowState&)> changed_;
  MainLoop::Poster loop_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  WindowState state_;
  bool cut_ = false;
  bool look_outdated_ = false;
  std::optional<ShapeBox> shape_;  // the window's cut now
  std::optional<ShapeBox> wanted_shape_;  // the capsule at rest as the frames gave it last
  // What GTK paints where the canvas cannot put its pixels itself (none while it can).
  CanvasPicture picture_;
  std::shared_ptr<NativeBar> bar_;
  // Work the bar's thread posted runs only while the window lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quintava::platform::lnx
