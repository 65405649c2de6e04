#pragma once
// The recording bar of the Linux desktop (the platform's RecordingBar): the program draws it
// itself, on a thread of the bar's own (bar_thread), in the window the page host makes for it
// (bar_window). A state only waits for that thread, whichever thread gives it and whatever locks
// that thread holds; the window's showing, placing and hiding go to the event loop.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/linux/bar_thread.h"
#include "platform/linux/main_loop.h"
#include "platform/recording_bar.h"

namespace quintava::platform::lnx {

class BarWindow;

class NativeBar final : public RecordingBar {
 public:
  bool show() override;
  bool update(const PillState& state) override;
  void place(std::optional<PillPlace> at) override;
  void hide() override;

  // On the event loop: the window the bar shows in from now on, on that loop; its operations run
  // there while `alive` lives (a window that goes first needs no detach).
  void attach(BarWindow* window, std::weak_ptr<int> alive, MainLoop::Poster loop);
  // The thread that draws the bar.
  BarThread& thread() { return thread_; }

 private:
  // Runs `work` with the window on the event loop, while it lives; false without a window.
  bool on_window(std::function<void(BarWindow&)> work);

  BarThread thread_;
  std::mutex lock_;  // the window
  struct Window {
    BarWindow* window;
    std::weak_ptr<int> alive;
    MainLoop::Poster loop;
  };
  std::optional<Window> window_;
};

}  // namespace quintava::platform::lnx
