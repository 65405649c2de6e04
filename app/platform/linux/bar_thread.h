#pragma once
// The recording bar's own thread: it alone owns the bar's frames (bar_frames: the painter, the
// canvas and the canvas's X connection) and draws them. What other threads hand it waits under its
// small lock, the newest of each kind: the state the program gave last (from any thread), what the
// window is now and its exposures (from the event loop), the frames of a new window. Handing over
// never draws and never waits for the X server: while the X server does not read, the thread may
// wait in a write; once it reads again, the thread draws the newest state.
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/bar_frames.h"
#include "platform/recording_bar.h"

namespace quintava::platform::lnx {

class BarThread {
 public:
  // Starts the thread, which sleeps until it has something to do.
  BarThread();
  // Ends the thread and waits for it.
  ~BarThread();
  BarThread(const BarThread&) = delete;
  BarThread& operator=(const BarThread&) = delete;

  // The bar's state from now on; from any thread.
  void update(const PillState& state);
  // The frames of a new window (made on the caller's thread, the bar's thread's alone from now on);
  // they start from the newest state.
  void attach(std::unique_ptr<BarFrames> frames);
  // What the window is now; from the event loop.
  void set_surface(const BarSurface& surface);
  // The window was exposed: the whole frame is put on it again; from the event loop.
  void expose();
  // Whether the newest state is "hidden" (or none came yet).
  bool hidden() const;

  // The monotonic clock, in seconds.
  static double now();

 private:
  // What waits for the thread.
  struct Inbox {
    std::unique_ptr<BarFrames> frames;
    std::optional<PillState> state;
    std::optional<BarSurface> surface;
    bool expose = false;
    bool empty() const { return !frames && !state && !surface && !expose; }
  };
  void run();
  // Does what came and what is due; the thread's own, outside the lock.
  void work(Inbox in);
  void wake(std::unique_lock<std::mutex>& guard);

  mutable std::mutex lock_;  // the members up to the thread's own
  std::condition_variable wake_;
  bool ending_ = false;
  Inbox inbox_;
  std::optional<PillState> newest_;
  // When the thread, asleep, wakes by itself (+infinity: never; -infinity: it is awake).
  double waking_at_ = -std::numeric_limits<double>::infinity();

  // The thread's own.
  std::unique_ptr<BarFrames> frames_;
  std::optional<double> due_;  // when the frames next have work

  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace quintava::platform::lnx
