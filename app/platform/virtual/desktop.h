#pragma once
// The virtual desktop: an in-process model of the keyboard, the focused application, the clipboard
// and simulated input, standing in for Windows. The platform services (Keyboard, KeyOutput,
// Clipboard, ForegroundWindow) are thin views of one desktop; tests and the control surface drive
// the desktop directly: press and release keys, give the focus to an application, read what it
// holds, and inject faults.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/foreground.h"
#include "platform/key_output.h"
#include "platform/keyboard.h"

namespace quintava::platform {

struct Platform;

// The focused application's text box, in UTF-8; caret and selection anchor count code points.
struct TextBox {
  std::string text;
  std::size_t caret = 0;
  std::size_t anchor = 0;  // equal to caret when nothing is selected
};

// What the clipboard holds.
struct ClipboardContent {
  enum class Kind { Empty, Text, Other };
  Kind kind = Kind::Empty;
  std::string text;  // for Kind::Text
};

// One entry of the action log: a simulated key ("Control down", "V up"), a clipboard read
// ("clipboard read") or write ("clipboard <- " and the text), with the clock's time.
struct DesktopAction {
  Clock::TimePoint time;
  std::string what;
};

class VirtualDesktop : public std::enable_shared_from_this<VirtualDesktop> {
 public:
  explicit VirtualDesktop(std::shared_ptr<Clock> clock);

  // The platform services backed by this desktop.
  std::shared_ptr<Keyboard> keyboard();
  std::shared_ptr<KeyOutput> key_output();
  std::shared_ptr<Clipboard> clipboard();
  std::shared_ptr<ForegroundWindow> foreground();
  std::shared_ptr<Clock> clock() const { return clock_; }
  // Makes this desktop (and its clock) serve `platform`'s keyboard, key output, clipboard, focused
  // window and clock.
  void serve(Platform& platform);

  // --- The physical keyboard (virtual-key codes) ---
  // Presses a key; pressing a key that is down again is an auto-repeat.
  void press(std::uint16_t code);
  // Releases a key.
  void release(std::uint16_t code);
  // Releases a key without the hook seeing it (as behind the lock screen).
  void release_unseen(std::uint16_t code);
  // Makes the next hook installations fail with `error` (nothing: they succeed again).
  void fail_hook_install(std::optional<std::string> error);
  // Waits until a hook listens (true) or `timeout` passes (false).
  bool wait_listening(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until the hook has handled every key event sent so far.
  void wait_idle();
  // Ends the hook's message loop; `Keyboard::listen` then returns.
  void stop_listening();

  // --- The focused application ---
  // Gives the focus to an application with an empty text box; nothing means no foreground window.
  void focus(std::optional<ActiveWindow> window);
  // Replaces the text box; the caret goes to `caret` (end of text when absent), nothing selected.
  void set_text(std::string text, std::optional<std::size_t> caret = std::nullopt);
  // Selects from `anchor` to `caret` (code points).
  void select(std::size_t anchor, std::size_t caret);
  TextBox text_box();
  std::string selected_text();
  // An elevated window refuses simulated input.
  void set_elevated(bool elevated);

  // --- The clipboard ---
  void set_clipboard(ClipboardContent content);
  ClipboardContent clipboard_content();
  // A locked clipboard (held by another program) fails every read and write.
  void lock_clipboard(bool locked);
  // Makes every clipboard write fail with `error` (nothing: writes succeed again).
  void fail_clipboard_writes(std::optional<std::string> error);

  // --- The action log ---
  std::vector<DesktopAction> actions();
  void clear_actions();

 private:
  friend class VirtualKeyboard;
  friend class VirtualKeySession;
  friend class VirtualClipboard;
  friend class VirtualForeground;

  // Keyboard, called by the services.
  std::optional<std::string> listen(const Keyboard::Callback& callback);
  bool is_key_down(std::uint16_t code);

  // Simulated input, called by the key sessions with the lock not held.
  std::optional<std::string> simulate(OutputKey key, bool press);
  std::optional<std::string> read_clipboard();
  std::optional<std::string> write_clipboard(std::string_view text);
  std::optional<ActiveWindow> active_window();
  std::optional<FocusedWindow> focused_window();

  // The rest run with lock_ held.
  void key_changed(std::uint16_t code, bool down, bool seen, bool simulated = false);
  void log(std::string what);
  void apply_to_text_box(OutputKey key);
  bool any_down(std::initializer_list<std::uint16_t> codes) const;

  std::shared_ptr<Clock> clock_;
  std::mutex lock_;
  std::condition_variable changed_;

  // A key change on its way to the hook; changes it never sees (lost key-ups) queue too, so the
  // key state the hook reads follows the events in order.
  struct QueuedKey {
    KeyEvent event;
    bool seen = true;
  };

  std::set<std::uint16_t> down_;       // the keys down now
  std::set<std::uint16_t> hook_down_;  // the keys down as of the event the hook is handling
  std::deque<QueuedKey> pending_;
  bool listening_ = false;
  bool delivering_ = false;
  bool stop_ = false;
  std::optional<std::string> install_error_;

  std::optional<ActiveWindow> window_;
  WindowId focus_serial_ = 0;  // counts the focus changes: each focused application is a window of its own
  std::u32string text_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  bool elevated_ = false;

  ClipboardContent clipboard_;
  bool clipboard_locked_ = false;
  std::optional<std::string> clipboard_write_error_;

  std::vector<DesktopAction> actions_;
};

// The virtual desktop of this running program (built once, with the real clock).
std::shared_ptr<VirtualDesktop> machine_desktop();

}  // namespace quintava::platform
