#pragma once
// The key events this program itself sends through XTest, so that the keyboard can tell them apart
// from every other source. Other programs that inject keys (xdotool, remote desktops, on-screen
// keyboards) use the same XTest device, so only the program's own record of its recent sends tells.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace quintava::platform::lnx {

class OwnKeys {
 public:
  using Clock = std::chrono::steady_clock;

  // Records a press or release of `keycode` that is about to be sent.
  void sending(std::uint8_t keycode, bool press);
  // Takes back the record of a send that failed.
  void not_sent(std::uint8_t keycode, bool press);
  // True when an event from the XTest device is one of the recorded sends: the oldest recent record
  // of the same key and direction, which it consumes with every older record.
  bool take(std::uint8_t keycode, bool press);

 private:
  struct Sent {
    std::uint8_t keycode;
    bool press;
    Clock::time_point at;
  };
  void forget_stale(Clock::time_point now);

  std::mutex lock_;
  std::deque<Sent> sent_;
};

}  // namespace quintava::platform::lnx
