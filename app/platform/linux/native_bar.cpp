/*
 * Passes bar states to the drawing thread and window operations to the event loop that owns the
 * window.
 */
#include "platform/linux/native_bar.h"

#include "platform/linux/bar_window.h"

namespace quintava::platform::lnx {

bool NativeBar::update(const PillState& state) {
  thread_.update(state);
  return true;
}

void NativeBar::attach(BarWindow* window, std::weak_ptr<int> alive, MainLoop::Poster loop) {
  std::lock_guard guard(lock_);
  window_ = Window{window, std::move(alive), std::move(loop)};
}

// The window is copied out so that work never runs under the lock. The first check of alive
// decides the answer; the second is needed because the window may go before posted work runs. True
// therefore means handed over, not done.
bool NativeBar::on_window(std::function<void(BarWindow&)> work) {
  std::optional<Window> window;
  {
    std::lock_guard guard(lock_);
    window = window_;
  }
  if (!window || window->alive.expired()) return false;
  window->loop.run_here_or_post([window = window->window, alive = window->alive, work = std::move(work)] {
    if (alive.lock()) work(*window);
  });
  return true;
}

bool NativeBar::show() {
  return on_window([](BarWindow& window) { window.show(); });
}

void NativeBar::place(std::optional<PillPlace> at) {
  on_window([at](BarWindow& window) {
    if (at) window.move(at->x, at->y);
    window.set_click_through(true);
  });
}

void NativeBar::hide() {
  on_window([](BarWindow& window) { window.hide(); });
}

}  // namespace quintava::platform::lnx
