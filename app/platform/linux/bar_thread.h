#pragma once
// The recording bar's own thread: the states of a recording (about 30 a second) go to the frames
// straight from whichever thread sends them, which draws the frame each asks for; the thread draws
// the frames that fill in when no states come (the transitions, processing). So neither the event
// loop nor this thread is woken for each state. Its lock guards the frames; the event loop takes
// it briefly to tell the frames what the window is now and to paint an exposure.
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/linux/bar_frames.h"

namespace quintava::platform::lnx {

class BarThread {
 public:
  // Starts the thread with the frames it draws.
  explicit BarThread(std::unique_ptr<BarFrames> frames);
  // Ends the thread and waits for it.
  ~BarThread();
  BarThread(const BarThread&) = delete;
  BarThread& operator=(const BarThread&) = delete;

  // A state for the bar (a "pill" event's payload), and the frame it asks for; from any thread.
  // False for a payload that is no JSON object.
  bool take(std::string_view payload);
  // Runs `work` on the frames under the lock, with the time now; the thread then looks again at
  // what is due. The Needs of the frames may be called from it.
  void with_frames(const std::function<void(BarFrames&, double now)>& work);

  // The monotonic clock, in seconds.
  static double now();

 private:
  void run();

  std::mutex lock_;  // everything below
  std::condition_variable wake_;
  bool ending_ = false;
  // When the thread, asleep, wakes by itself (+infinity: never; -infinity: it is awake).
  double waking_at_ = -std::numeric_limits<double>::infinity();
  std::unique_ptr<BarFrames> frames_;
  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace quintava::platform::lnx
