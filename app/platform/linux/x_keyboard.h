#pragma once
// The keyboard of an X display: every key press and release of the desktop, seen through XInput2's
// raw key events on the root window (no grab: the events go on to the focused application
// unchanged), as Windows virtual-key codes of the current layout. The program's own XTest keys are
// told apart from all others by its record of its recent sends.
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/keyboard.h"
#include "platform/linux/own_keys.h"
#include "platform/linux/thread_wake.h"
#include "platform/linux/x_connection.h"
#include "platform/linux/x_keymap.h"

namespace quintava::platform::lnx {

class XKeyboard : public Keyboard {
 public:
  explicit XKeyboard(std::shared_ptr<OwnKeys> own_keys);
  ~XKeyboard() override;

  std::optional<std::string> listen(Callback callback) override;
  bool is_key_down(std::uint16_t code) override;
  bool any_key_down(std::span<const std::uint16_t> codes) override;

  // Ends a running listen (its loop returns), or the next one at once.
  void stop();
  // Waits until listen receives the display's key events (true), or `limit` passes (false).
  bool wait_listening(std::chrono::milliseconds limit);

 private:
  bool key_down_now(std::span<const std::uint16_t> codes);

  std::shared_ptr<OwnKeys> own_keys_;
  ThreadWake wake_;  // listen waits in poll() for key events and the end
  std::mutex lock_;
  std::condition_variable changed_;
  bool listening_ = false;
  bool stop_ = false;
  std::thread::id listener_thread_;
  // The codes of the keys down as of the event being handled; touched by the listening thread only.
  std::array<std::set<std::uint16_t>, 256> holders_{};  // the devices that hold each key code down
  std::array<std::uint16_t, 256> pressed_code_{};        // the virtual-key code a key had when pressed

  // For questions from other threads: a connection of its own, opened on first use.
  std::mutex query_lock_;
  std::unique_ptr<XConnection> query_connection_;
  std::unique_ptr<KeyMap> query_keymap_;
};

// The virtual-key code given to a key that has none in the current layout: above every Windows code,
// distinct per key, so that it still counts as a key of its own.
inline std::uint16_t code_for_unmapped_key(std::uint8_t keycode) { return static_cast<std::uint16_t>(0x100 + keycode); }

}  // namespace quintava::platform::lnx
