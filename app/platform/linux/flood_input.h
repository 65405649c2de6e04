#pragma once
// What of a flood of input goes on to a page window, judged on the X server's key and button events
// before GDK reads them. A flood (input_order decides when one runs) is input no person gives, and
// what the X server still holds back from it comes later with its own time (clicks that a window
// manager's grab kept back): each press of it is judged. A key pressed again within 5 ms, or a
// button (1 to 3) clicked again at one place within 30 ms, of its last press that went on is
// dropped with its release: the page handles each one slowly, and input given after tens of
// thousands of them waited seconds. Presses that go on go without their time stamp (GDK writes the
// time of each press into the window's _NET_WM_USER_TIME, and the window manager reads it back at
// each change, holding the clicks it grabs while it works through them). Input given after the
// flood, and any input outside one, goes on untouched.
#include <bitset>
#include <cstdint>

namespace quintava::platform::lnx {

struct RawInput {
  enum Kind { key_press, key_release, button_press, button_release };
  Kind kind = key_press;
  unsigned code = 0;        // the key code or the button
  std::uint32_t time = 0;   // the X server's time; 0 (CurrentTime) when it has none
  double x = 0, y = 0;      // where the pointer is, on the root window (buttons)
};

enum class FloodVerdict { pass, pass_untimed, drop };

class FloodInput {
 public:
  // `flooded`: the window's input is flooded now.
  FloodVerdict judge(const RawInput& input, bool flooded);

 private:
  static constexpr unsigned button_base = 256, codes = button_base + 4;
  struct Press {
    std::uint32_t time = 0;
    double x = 0, y = 0;
  };
  bool in_flood_ = false, had_flood_ = false;
  std::uint32_t flood_start_ = 0, flood_end_ = 0;  // the X times the last flood's presses lie between
  Press last_[codes];               // each key's and button's last press of a flood that went on
  std::bitset<codes> dropped_;      // a press was dropped whose release goes too
  std::bitset<codes> down_;         // a key or button is down (its press went on)
};

}  // namespace quintava::platform::lnx
