#include "platform/linux/display_loss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace quintava::platform::lnx {
namespace {

constexpr auto kLongestSave = std::chrono::seconds(10);

std::mutex save_lock;
std::function<void()>& registered_save() {
  static auto* save = new std::function<void()>;  // read by a process that is ending
  return *save;
}

std::atomic<bool> ending{false};

int on_display_gone(Display*) {
  // Another thread that finds the display gone meanwhile waits for the end.
  if (ending.exchange(true))
    for (;;) ::pause();
  std::fputs("Quintava lost its display: it stores what it holds and ends.\n", stderr);
  std::function<void()> save;
  {
    std::lock_guard guard(save_lock);
    save = registered_save();
  }
  if (save) {
    // On a thread of its own: this one may be the event loop's, and the save must not wait for it.
    auto done = std::make_shared<std::promise<void>>();
    auto saved = done->get_future();
    std::thread([save = std::move(save), done] {
      save();
      done->set_value();
    }).detach();
    saved.wait_for(kLongestSave);
  }
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

void end_cleanly_when_display_lost() { XSetIOErrorHandler(on_display_gone); }

void when_display_lost(std::function<void()> save) {
  std::lock_guard guard(save_lock);
  registered_save() = std::move(save);
}

void check_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) XSync(gdk_x11_display_get_xdisplay(display), False);
}

}  // namespace quintava::platform::lnx
