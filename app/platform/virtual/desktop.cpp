/*
 * Models the keyboard, a text box and the clipboard as plain state behind one mutex, reached
 * directly or through small service objects that share ownership of the desktop. A key change
 * updates the set of held keys at once and queues an event; the thread inside listen() takes
 * events off the queue, runs the callback and then moves the hook's own key state on. Simulated
 * keys take the same path and, when a window has the focus, their presses also edit the text box.
 * One condition variable wakes both the listener and those who wait for it.
 */
#include "platform/virtual/desktop.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"
#include "platform/platform.h"
#include "platform/machine/steady_clock.h"

namespace quintava::platform {

namespace {

constexpr std::uint16_t kBackspace = 0x08;
constexpr std::uint16_t kShift = 0x10;
constexpr std::uint16_t kControl = 0x11;
constexpr std::uint16_t kLeft = 0x25;
constexpr std::uint16_t kKeyC = 0x43;
constexpr std::uint16_t kKeyV = 0x56;
constexpr std::uint16_t kInsert = 0x2D;
constexpr std::uint16_t kAlt = 0x12;
constexpr std::uint16_t kAltLeft = 0xA4;
constexpr std::uint16_t kAltRight = 0xA5;
constexpr std::uint16_t kWindowsLeft = 0x5B;
constexpr std::uint16_t kWindowsRight = 0x5C;
constexpr std::uint16_t kShiftLeft = 0xA0;
constexpr std::uint16_t kShiftRight = 0xA1;
constexpr std::uint16_t kControlLeft = 0xA2;
constexpr std::uint16_t kControlRight = 0xA3;

const char* const kUipiRefusal =
    "simulating input failed: (not all input events were sent. they may have been blocked by UIPI)";
const char* const kClipboardBusy = "the clipboard is held by another program";

// The generic virtual-key code that the simulator sends for each key.
std::uint16_t code_of(OutputKey key) {
  switch (key) {
    case OutputKey::Backspace: return kBackspace;
    case OutputKey::Shift: return kShift;
    case OutputKey::LeftArrow: return kLeft;
    case OutputKey::Control: return kControl;
    case OutputKey::C: return kKeyC;
    case OutputKey::V: return kKeyV;
    case OutputKey::Insert: return kInsert;
  }
  return 0;
}

const char* name_of(OutputKey key) {
  switch (key) {
    case OutputKey::Backspace: return "Backspace";
    case OutputKey::Shift: return "Shift";
    case OutputKey::LeftArrow: return "LeftArrow";
    case OutputKey::Control: return "Control";
    case OutputKey::C: return "C";
    case OutputKey::V: return "V";
    case OutputKey::Insert: return "Insert";
  }
  return "?";
}

// A set holds each code once, so an auto-repeated press changes nothing and one release clears the
// key however many presses came before.
void apply_key(std::set<std::uint16_t>& down, const KeyEvent& event) {
  if (event.kind == KeyEvent::Kind::Press) {
    down.insert(event.code);
  } else {
    down.erase(event.code);
  }
}

}  // namespace

// --- Services: thin views that keep the desktop alive ---

class VirtualKeyboard : public Keyboard {
 public:
  explicit VirtualKeyboard(std::shared_ptr<VirtualDesktop> desktop) : desktop_(std::move(desktop)) {}
  std::optional<std::string> listen(Callback callback) override { return desktop_->listen(callback); }
  bool is_key_down(std::uint16_t code) override { return desktop_->is_key_down(code); }

 private:
  std::shared_ptr<VirtualDesktop> desktop_;
};

class VirtualKeySession : public KeySession {
 public:
  explicit VirtualKeySession(std::shared_ptr<VirtualDesktop> desktop) : desktop_(std::move(desktop)) {}

  ~VirtualKeySession() override {
    // held_ names the keys this session pressed without a successful release since. They go up in
    // the order of the enumerators, not of the presses.
    for (auto key : held_) desktop_->simulate(key, false);
  }

  std::optional<std::string> send(OutputKey key, KeyDirection direction) override {
    // Both tests exclude one direction, so a value that is neither Press nor Release passes both:
    // V then logs "V down" and "V up". A failed press returns before the release is tried.
    if (direction != KeyDirection::Release) {
      if (auto error = desktop_->simulate(key, true)) return error;
      held_.insert(key);
    }
    if (direction != KeyDirection::Press) {
      // A refused release leaves the key in held_, so the destructor tries it again.
      if (auto error = desktop_->simulate(key, false)) return error;
      held_.erase(key);
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<VirtualDesktop> desktop_;
  std::set<OutputKey> held_;
};

class VirtualKeyOutput : public KeyOutput {
 public:
  explicit VirtualKeyOutput(std::shared_ptr<VirtualDesktop> desktop) : desktop_(std::move(desktop)) {}
  std::unique_ptr<KeySession> open() override { return std::make_unique<VirtualKeySession>(desktop_); }

 private:
  std::shared_ptr<VirtualDesktop> desktop_;
};

class VirtualClipboard : public Clipboard {
 public:
  explicit VirtualClipboard(std::shared_ptr<VirtualDesktop> desktop) : desktop_(std::move(desktop)) {}
  std::optional<std::string> read_text() override { return desktop_->read_clipboard(); }
  std::optional<std::string> write_text(std::string_view text) override {
    return desktop_->write_clipboard(text);
  }

 private:
  std::shared_ptr<VirtualDesktop> desktop_;
};

class VirtualForeground : public ForegroundWindow {
 public:
  explicit VirtualForeground(std::shared_ptr<VirtualDesktop> desktop) : desktop_(std::move(desktop)) {}
  std::optional<ActiveWindow> active_window() override { return desktop_->active_window(); }
  std::optional<FocusedWindow> focused_window() override { return desktop_->focused_window(); }

 private:
  std::shared_ptr<VirtualDesktop> desktop_;
};

// --- The desktop ---

VirtualDesktop::VirtualDesktop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

void VirtualDesktop::serve(Platform& platform) {
  platform.keyboard = keyboard();
  platform.key_output = key_output();
  platform.clipboard = clipboard();
  platform.foreground = foreground();
  platform.clock = clock_;
}

// shared_from_this() needs a desktop that a shared_ptr already owns; on one built on the stack it
// throws std::bad_weak_ptr. The same holds for the three methods below.
std::shared_ptr<Keyboard> VirtualDesktop::keyboard() {
  return std::make_shared<VirtualKeyboard>(shared_from_this());
}
std::shared_ptr<KeyOutput> VirtualDesktop::key_output() {
  return std::make_shared<VirtualKeyOutput>(shared_from_this());
}
std::shared_ptr<Clipboard> VirtualDesktop::clipboard() {
  return std::make_shared<VirtualClipboard>(shared_from_this());
}
std::shared_ptr<ForegroundWindow> VirtualDesktop::foreground() {
  return std::make_shared<VirtualForeground>(shared_from_this());
}

// Keyboard

void VirtualDesktop::press(std::uint16_t code) {
  std::lock_guard guard(lock_);
  key_changed(code, true, true);
}

void VirtualDesktop::release(std::uint16_t code) {
  std::lock_guard guard(lock_);
  key_changed(code, false, true);
}

void VirtualDesktop::release_unseen(std::uint16_t code) {
  std::lock_guard guard(lock_);
  key_changed(code, false, false);
}

// There are two views of the keyboard: down_ changes here at once, while hook_down_ follows when
// the listener reaches the event. After quick presses of Ctrl and C, down_ has both while the hook
// may still be handling Ctrl with neither in hook_down_.
void VirtualDesktop::key_changed(std::uint16_t code, bool down, bool seen, bool simulated) {
  if (down) {
    down_.insert(code);
  } else {
    down_.erase(code);
  }
  const KeyEvent event{down ? KeyEvent::Kind::Press : KeyEvent::Kind::Release, code, simulated};
  // Without a hook nobody sees the event, and nothing is waiting to be handled.
  if (!listening_) {
    // No listener will catch up later, so the hook's view has to move here or is_key_down() would
    // answer from an old state.
    apply_key(hook_down_, event);
    return;
  }
  pending_.push_back({event, seen});
  changed_.notify_all();
}

void VirtualDesktop::fail_hook_install(std::optional<std::string> error) {
  std::lock_guard guard(lock_);
  // The error stays in force for each later listen() until it is replaced, since listen() returns
  // a copy and does not clear it.
  install_error_ = std::move(error);
}

bool VirtualDesktop::wait_listening(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return listening_; });
}

void VirtualDesktop::wait_idle() {
  std::unique_lock guard(lock_);
  // An empty queue is not enough: the last event leaves it before its callback runs, and
  // delivering_ covers that span. Called from within the callback this would wait for ever,
  // because delivering_ falls only after the callback returns.
  changed_.wait(guard, [&] { return !listening_ || (pending_.empty() && !delivering_); });
}

void VirtualDesktop::stop_listening() {
  std::lock_guard guard(lock_);
  // Only a running listener notices this: listen() clears stop_ as it starts, so a stop requested
  // beforehand is forgotten.
  stop_ = true;
  changed_.notify_all();
}

std::optional<std::string> VirtualDesktop::listen(const Keyboard::Callback& callback) {
  // The message loop runs on the caller's thread and holds the lock except while it waits and
  // during the callback.
  std::unique_lock guard(lock_);
  if (install_error_) return install_error_;
  if (listening_) return "keyboard hook: a hook is already installed on this desktop";
  listening_ = true;
  stop_ = false;
  changed_.notify_all();
  while (true) {
    changed_.wait(guard, [&] { return stop_ || !pending_.empty(); });
    // A stop goes before queued events: what is still in pending_ is dropped without reaching the
    // callback.
    if (stop_) break;
    const QueuedKey queued = pending_.front();
    pending_.pop_front();
    if (queued.seen) {
      // As on Windows, the hook reads the key state from before the event it is handling.
      delivering_ = true;
      // The mutex is not recursive, and a callback that asks is_key_down() or sends a key locks it
      // again, so the callback runs unlocked. Other threads may queue events meanwhile; queued is
      // a copy and stays valid.
      guard.unlock();
      callback(queued.event);
      guard.lock();
      delivering_ = false;
    }
    // Unseen events count here too, so a release the hook was never told of still clears the key
    // before the next event is handled.
    apply_key(hook_down_, queued.event);
    changed_.notify_all();
  }
  listening_ = false;
  pending_.clear();
  // Dropped events are already reflected in down_, so copying it brings the hook's view level with
  // the keyboard.
  hook_down_ = down_;
  changed_.notify_all();
  return std::nullopt;
}

bool VirtualDesktop::is_key_down(std::uint16_t code) {
  std::lock_guard guard(lock_);
  // Held codes are matched through key_code_answers(), unlike in any_down(), which looks up the
  // exact codes and reads down_ instead.
  return std::any_of(hook_down_.begin(), hook_down_.end(), [&](auto down) { return key_code_answers(code, down); });
}

bool VirtualDesktop::any_down(std::initializer_list<std::uint16_t> codes) const {
  return std::any_of(codes.begin(), codes.end(), [&](auto code) { return down_.count(code) > 0; });
}

// Focused application

void VirtualDesktop::focus(std::optional<ActiveWindow> window) {
  std::lock_guard guard(lock_);
  window_ = std::move(window);
  // This counts up even when the same application is focused again or the focus is taken away, so
  // an earlier answer of focused_window() does not match a later one.
  ++focus_serial_;
  text_.clear();
  caret_ = anchor_ = 0;
}

void VirtualDesktop::set_text(std::string text, std::optional<std::size_t> caret) {
  std::lock_guard guard(lock_);
  text_ = to_code_points(text);
  // The limit is in code points, taken after the conversion: "né" has length 2 though its UTF-8
  // form has 3 bytes, and a caret of 5 becomes 2.
  caret_ = anchor_ = std::min(caret.value_or(text_.size()), text_.size());
}

void VirtualDesktop::select(std::size_t anchor, std::size_t caret) {
  std::lock_guard guard(lock_);
  // Either end may come first: in a text of 6, anchor 4 with caret 1 selects the code points 1 to
  // 3.
  anchor_ = std::min(anchor, text_.size());
  caret_ = std::min(caret, text_.size());
}

TextBox VirtualDesktop::text_box() {
  std::lock_guard guard(lock_);
  return {to_utf8(text_), caret_, anchor_};
}

std::string VirtualDesktop::selected_text() {
  std::lock_guard guard(lock_);
  // Sorting the two ends keeps to - from from wrapping below zero when the caret stands before the
  // anchor.
  auto [from, to] = std::minmax(anchor_, caret_);
  return to_utf8(std::u32string_view(text_).substr(from, to - from));
}

void VirtualDesktop::set_elevated(bool elevated) {
  std::lock_guard guard(lock_);
  elevated_ = elevated;
}

std::optional<ActiveWindow> VirtualDesktop::active_window() {
  std::lock_guard guard(lock_);
  return window_;
}

std::optional<FocusedWindow> VirtualDesktop::focused_window() {
  std::lock_guard guard(lock_);
  if (!window_) return std::nullopt;
  return FocusedWindow{focus_serial_};
}

// Simulated input

std::optional<std::string> VirtualDesktop::simulate(OutputKey key, bool press) {
  std::lock_guard guard(lock_);
  // The refusal comes before the log entry and the key change, so a refused key leaves no trace.
  // Without a focused window the elevated flag has no effect.
  if (window_ && elevated_) return kUipiRefusal;
  log(std::string(name_of(key)) + (press ? " down" : " up"));
  key_changed(code_of(key), press, true, true);
  // Only simulated presses edit the text: press() stops at the key state and the queue.
  if (press && window_) apply_to_text_box(key);
  return std::nullopt;
}

// The focused text box reacts to a key press as a text box does.
void VirtualDesktop::apply_to_text_box(OutputKey key) {
  // down_ mixes physical and simulated keys, so a modifier the user still holds changes what a
  // simulated key does.
  const bool control = any_down({kControl, kControlLeft, kControlRight});
  const bool shift = any_down({kShift, kShiftLeft, kShiftRight});
  // Ctrl+C and Ctrl+V act with Ctrl alone, as a text box's shortcuts do: with Alt or a Windows key
  // held as well they are other shortcuts, or none.
  const bool shortcut = control && !any_down({kAlt, kAltLeft, kAltRight, kWindowsLeft, kWindowsRight});
  // These are references to the two members, not copies, because std::minmax returns references.
  // Assigning caret_ or anchor_ changes them, so each branch must read them before it assigns.
  auto [from, to] = std::minmax(anchor_, caret_);
  // With nothing selected this inserts at the caret. In "abcd" with anchor 3 and caret 1, putting
  // in "v" replaces "bc", gives "avd" and leaves the caret at 2.
  auto replace_selection = [&](std::u32string_view with) {
    text_.replace(from, to - from, with);
    caret_ = anchor_ = from + with.size();
  };
  switch (key) {
    case OutputKey::Backspace:
      if (from != to) {
        replace_selection({});
      } else if (caret_ > 0) {
        text_.erase(caret_ - 1, 1);
        caret_ = anchor_ = caret_ - 1;
      }
      break;
    case OutputKey::LeftArrow:
      if (shift) {
        // The anchor stays put, so the selection grows or shrinks: in "abc" with the caret at 3,
        // two presses leave anchor 3 and caret 1, selecting "bc".
        if (caret_ > 0) --caret_;
      } else {
        // A selection collapses to its left edge without a further step; otherwise the caret moves
        // by one and stops at 0.
        caret_ = anchor_ = (from != to) ? from : (caret_ > 0 ? caret_ - 1 : 0);
      }
      break;
    case OutputKey::C:
      // Ctrl+C with nothing selected or a locked clipboard falls through to the next test, where
      // control keeps it from typing a letter.
      if (shortcut && from != to && !clipboard_locked_) {
        clipboard_ = {ClipboardContent::Kind::Text, to_utf8(std::u32string_view(text_).substr(from, to - from))};
      } else if (!control) {
        replace_selection(U"c");
      }
      break;
    case OutputKey::V:
      if (shortcut) {
        // Any other content, or a locked clipboard, leaves the selection untouched.
        if (!clipboard_locked_ && clipboard_.kind == ClipboardContent::Kind::Text) {
          replace_selection(to_code_points(clipboard_.text));
        }
      } else if (!control) {
        replace_selection(U"v");
      }
      break;
    case OutputKey::Shift:
    case OutputKey::Control:
    case OutputKey::Insert:
      break;
  }
}

// Clipboard

std::optional<std::string> VirtualDesktop::read_clipboard() {
  std::lock_guard guard(lock_);
  // Logged before the checks, so a failed read shows as well, whereas write_clipboard() logs only
  // writes that succeed. Empty text answers an empty string, not nothing.
  log("clipboard read");
  if (clipboard_locked_ || clipboard_.kind != ClipboardContent::Kind::Text) return std::nullopt;
  return clipboard_.text;
}

std::optional<std::string> VirtualDesktop::write_clipboard(std::string_view text) {
  std::lock_guard guard(lock_);
  if (clipboard_locked_) return kClipboardBusy;
  if (clipboard_write_error_) return clipboard_write_error_;
  log("clipboard <- " + std::string(text));
  clipboard_ = {ClipboardContent::Kind::Text, std::string(text)};
  return std::nullopt;
}

void VirtualDesktop::set_clipboard(ClipboardContent content) {
  std::lock_guard guard(lock_);
  // This goes past the lock, the injected error and the action log, which apply to the clipboard
  // service alone.
  clipboard_ = std::move(content);
}

ClipboardContent VirtualDesktop::clipboard_content() {
  std::lock_guard guard(lock_);
  return clipboard_;
}

void VirtualDesktop::lock_clipboard(bool locked) {
  std::lock_guard guard(lock_);
  clipboard_locked_ = locked;
}

void VirtualDesktop::fail_clipboard_writes(std::optional<std::string> error) {
  std::lock_guard guard(lock_);
  clipboard_write_error_ = std::move(error);
}

// Action log

void VirtualDesktop::log(std::string what) { actions_.push_back({clock_->now(), std::move(what)}); }

std::vector<DesktopAction> VirtualDesktop::actions() {
  std::lock_guard guard(lock_);
  return actions_;
}

void VirtualDesktop::clear_actions() {
  std::lock_guard guard(lock_);
  actions_.clear();
}

std::shared_ptr<VirtualDesktop> machine_desktop() {
  // Initialised on the first call, and once even if several threads arrive together; the static
  // stays an owner until the program ends.
  static auto desktop = std::make_shared<VirtualDesktop>(std::make_shared<SteadyClock>());
  return desktop;
}

}  // namespace quintava::platform
