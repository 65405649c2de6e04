#include "dictation/output.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/key_output.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/primary_selection.h"
#include "base/random.h"
#include "base/unicode.h"

namespace quintava {

namespace {

using namespace std::chrono_literals;
using platform::KeyDirection;
using platform::OutputKey;

constexpr auto kCopyWait = 150ms;
constexpr auto kBeforePasteWait = 40ms;
constexpr auto kRestoreWait = 350ms;
constexpr auto kSelectWait = 60ms;
constexpr auto kTrayPasteWait = 250ms;
constexpr auto kModifierPoll = 10ms;
constexpr int kModifierPolls = 100;  // at most a second

// The modifiers as the keyboard reports them: Shift, Ctrl and Alt (either side), both Windows keys.
constexpr std::uint16_t kModifierCodes[] = {0x10, 0x11, 0x12, 0x5B, 0x5C};

struct KeyStep {
  OutputKey key;
  KeyDirection direction;
};

// Sends the steps in order through one simulator; stops at the first failure. The simulator is
// dropped before returning, which releases any key it still holds.
OutputError send_keys(std::span<const KeyStep> steps) {
  auto session = platform::current().key_output->open();
  for (const auto& step : steps) {
    if (auto error = session->send(step.key, step.direction)) return error;
  }
  return std::nullopt;
}

OutputError send_keys(std::initializer_list<KeyStep> steps) { return send_keys(std::span(steps.begin(), steps.size())); }

// The keystroke that pastes the clipboard into a window.
std::span<const KeyStep> paste_keystroke(platform::PasteKeys keys) {
  static constexpr KeyStep ctrl_v[] = {
      {OutputKey::Control, KeyDirection::Press}, {OutputKey::V, KeyDirection::Click},
      {OutputKey::Control, KeyDirection::Release}};
  static constexpr KeyStep ctrl_shift_v[] = {
      {OutputKey::Control, KeyDirection::Press}, {OutputKey::Shift, KeyDirection::Press},
      {OutputKey::V, KeyDirection::Click},       {OutputKey::Shift, KeyDirection::Release},
      {OutputKey::Control, KeyDirection::Release}};
  static constexpr KeyStep shift_insert[] = {
      {OutputKey::Shift, KeyDirection::Press}, {OutputKey::Insert, KeyDirection::Click},
      {OutputKey::Shift, KeyDirection::Release}};
  switch (keys) {
    case platform::PasteKeys::ctrl_shift_v: return ctrl_shift_v;
    case platform::PasteKeys::shift_insert_primary: return shift_insert;
    case platform::PasteKeys::ctrl_v: break;
  }
  return ctrl_v;
}

void wait(platform::Clock::Duration duration) { platform::current().clock->sleep_for(duration); }

platform::Clipboard& clipboard() { return *platform::current().clipboard; }

// Puts back what the clipboard held before the program used it; a failure is ignored, and the
// clipboard keeps what the program placed there.
void restore_clipboard(const std::unique_ptr<platform::SavedClipboard>& saved) {
  if (saved) clipboard().restore(*saved);
}

// A key sent while the user still holds a modifier combines with it: Backspace with Ctrl deletes a
// whole word, C with Alt copies nothing, V with the Windows key pastes nothing. Talk keys are often
// let go one after the other, and a quick dictation can be ready in between, so the output waits
// until no modifier is down. A modifier still held after a second is the user's choice; the keys go
// out then.
void wait_for_modifiers_up() {
  const auto keyboard = platform::current().keyboard;
  if (!keyboard) return;
  for (int poll = 0; poll < kModifierPolls && keyboard->any_key_down(kModifierCodes); ++poll) wait(kModifierPoll);
}

// Nothing when `target` has the keyboard focus now; otherwise why no key may go out: keys meant
// for one window must never reach another (a Backspace there deletes the user's text).
OutputError focus_lost(const OutputTarget& target) {
  if (!target) return "No window had the keyboard focus";
  const auto now = focused_target();
  if (!now || now->id != target->id) return "The focus moved to another window";
  return std::nullopt;
}

// The text a terminal holds selected: its primary selection, when it holds it.
std::optional<std::string> terminal_selection(const platform::FocusedWindow& terminal) {
  const auto primary = platform::current().primary;
  if (!primary) return std::nullopt;
  return selection_if_changed(primary->read_text_held_by(terminal.id), std::string());
}

// Pastes with the primary selection holding `text` as well, and puts the user's primary text back
// afterwards as the caller does the clipboard's.
class PrimaryForPaste {
 public:
  OutputError hold(const std::string& text) {
    primary_ = platform::current().primary;
    if (!primary_) return "No primary selection to paste from";
    saved_ = primary_->read_text();
    return primary_->write_text(text);
  }
  void put_back() {
    if (primary_ && saved_) primary_->write_text(*saved_);
  }

 private:
  std::shared_ptr<platform::PrimarySelection> primary_;
  std::optional<std::string> saved_;
};

}  // namespace

OutputTarget focused_target() {
  const auto foreground = platform::current().foreground;
  if (!foreground) return std::nullopt;
  return foreground->focused_window();
}

std::string make_selection_marker() { return "\u2063quintava-" + new_uuid_v4(); }

std::optional<std::string> selection_if_changed(const std::optional<std::string>& read, const std::string& marker) {
  if (!read || *read == marker) return std::nullopt;
  if (trim(*read).empty()) return std::nullopt;
  return read;
}

std::optional<std::string> capture_selected_text(const OutputTarget& target) {
  if (!target) return std::nullopt;  // no window to copy from: the clipboard is left alone
  if (target->terminal) return terminal_selection(*target);
  const auto saved = clipboard().save();
  const auto marker = make_selection_marker();
  if (clipboard().write_text(marker)) return std::nullopt;
  wait_for_modifiers_up();
  if (focus_lost(target) || send_keys({{OutputKey::Control, KeyDirection::Press},
                                       {OutputKey::C, KeyDirection::Click},
                                       {OutputKey::Control, KeyDirection::Release}})) {
    // The copy never happened: put the user's clipboard back rather than leave the marker.
    restore_clipboard(saved);
    return std::nullopt;
  }
  wait(kCopyWait);
  const auto read = clipboard().read_text();
  restore_clipboard(saved);
  return selection_if_changed(read, marker);
}

OutputError backspace_chars(std::size_t n, const OutputTarget& target) {
  wait_for_modifiers_up();
  if (auto lost = focus_lost(target)) return lost;
  auto session = platform::current().key_output->open();
  for (std::size_t i = 0; i < n; ++i) {
    if (auto error = session->send(OutputKey::Backspace, KeyDirection::Click)) return error;
  }
  return std::nullopt;
}

OutputError select_back_chars(std::size_t n, const OutputTarget& target) {
  wait_for_modifiers_up();
  if (auto lost = focus_lost(target)) return lost;
  {
    auto session = platform::current().key_output->open();
    if (auto error = session->send(OutputKey::Shift, KeyDirection::Press)) return error;
    for (std::size_t i = 0; i < n; ++i) {
      if (auto error = session->send(OutputKey::LeftArrow, KeyDirection::Click)) return error;
    }
    if (auto error = session->send(OutputKey::Shift, KeyDirection::Release)) return error;
  }
  wait(kSelectWait);
  return std::nullopt;
}

OutputError take_back_chars(std::size_t n, const OutputTarget& target) {
  if (target && target->terminal) return backspace_chars(n, target);
  return select_back_chars(n, target);
}

OutputError paste_text(const std::string& text, const OutputTarget& target) {
  // Without a window to paste into, the text stays on the clipboard: what the clipboard held is not
  // read (every form its owner offers) for nothing.
  const auto saved = target ? clipboard().save() : nullptr;
  if (auto error = clipboard().write_text(text)) return error;
  wait(kBeforePasteWait);
  wait_for_modifiers_up();
  // From here on a failure leaves the text on the clipboard, where the user can paste it.
  if (auto lost = focus_lost(target)) return lost;
  PrimaryForPaste primary;
  if (target->paste == platform::PasteKeys::shift_insert_primary) {
    if (auto error = primary.hold(text)) return error;
  }
  if (auto error = send_keys(paste_keystroke(target->paste))) return error;
  wait(kRestoreWait);
  restore_clipboard(saved);
  primary.put_back();
  return std::nullopt;
}

OutputError set_clipboard_text(const std::string& text) { return clipboard().write_text(text); }

void paste_last_thread(std::string text) {
  wait(kTrayPasteWait);
  paste_text(text, focused_target());
}

}  // namespace quintava
