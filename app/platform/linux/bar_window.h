#pragma once
// The recording bar's window, drawn by the program itself: a GTK window made hidden with the
// options of its configuration, whose frames are drawn outside the event loop (bar_thread,
// bar_frames) from the "pill" events' state. Where a compositing manager blends it and a GPU draws it, it is
// see-through with the capsule's shadow and glow; elsewhere it is drawn opaque and cut (X Shape) to
// the capsule at rest. Once "hidden" has stood for 250 ms the window hides itself. Lives on the
// event-loop thread, but for take(), which any thread may call.
#include <functional>
#include <memory>
#include <optional>

#include "platform/linux/bar_frames.h"
#include "platform/linux/bar_thread.h"
#include "platform/linux/host_window.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/window_shape.h"

typedef struct _GdkScreen GdkScreen;

namespace quintava::platform::lnx {

class BarWindow final : public HostWindow {
 public:
  // The event the bar's state comes in.
  static constexpr std::string_view event = "pill";

  // `changed` receives the window's state at each change; `loop` takes the work the bar's thread
  // hands to the event loop.
  BarWindow(const WindowConfig& config, const std::string& default_title,
            std::function<void(const WindowState&)> changed, MainLoop::Poster loop);
  ~BarWindow() override;
  BarWindow(const BarWindow&) = delete;
  BarWindow& operator=(const BarWindow&) = delete;

  // An event for the bar from any thread, straight to its frames; false for an event it does not
  // take or a payload that is no JSON object.
  bool take(std::string_view name, std::string_view payload);

  void show() override;
  void hide() override;
  void minimize() override;
  void unminimize() override;
  void focus() override {}  // the bar never takes the focus
  void toggle_maximize() override {}
  void move(int x, int y) override;
  void set_click_through(bool on) override;
  void send_event(std::string_view name, std::string_view payload) override { take(name, payload); }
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
  void update_shape();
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
  // Work the bar's thread posted runs only while the window lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<BarThread> thread_;
};

}  // namespace quintava::platform::lnx
