#pragma once
// The system-wide keyboard: a low-level hook that sees every key press and release of the desktop
// (and passes each on unchanged), and the true up/down state of each key.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace quintava::platform {

// One key event by its Windows virtual-key code. Auto-repeat arrives as further presses.
struct KeyEvent {
  enum class Kind { Press, Release };
  Kind kind = Kind::Press;
  std::uint16_t code = 0;
  // Sent by this program's own key simulation (on Windows: injected input that carries the
  // program's mark), not typed by the user.
  bool simulated = false;
};

// Whether the key down with code `down` answers a question about `asked`: the codes of Shift, Ctrl
// and Alt without a side (0x10, 0x11, 0x12) answer for either side's key, as on Windows.
inline bool key_code_answers(std::uint16_t asked, std::uint16_t down) {
  if (asked == down) return true;
  switch (asked) {
    case 0x10: return down == 0xA0 || down == 0xA1;
    case 0x11: return down == 0xA2 || down == 0xA3;
    case 0x12: return down == 0xA4 || down == 0xA5;
    default: return false;
  }
}

class Keyboard {
 public:
  using Callback = std::function<void(const KeyEvent&)>;

  virtual ~Keyboard() = default;
  // Installs the hook and runs the calling thread's message loop, calling `callback` on this thread
  // once per key event. Returns the error text when the hook cannot be installed; otherwise it
  // returns only when the loop is ended (which the running program never does).
  virtual std::optional<std::string> listen(Callback callback) = 0;
  // Whether the key with this virtual-key code is down: as of the key event being handled when
  // asked from the callback (the state before that event), else at this moment.
  virtual bool is_key_down(std::uint16_t code) = 0;
  // Whether any of these keys is down, as `is_key_down` answers; one question to the system where
  // it can answer them together.
  virtual bool any_key_down(std::span<const std::uint16_t> codes) {
    for (auto code : codes) {
      if (is_key_down(code)) return true;
    }
    return false;
  }
};

}  // namespace quintava::platform
