#include "dictation/output.h"

#include <chrono>
#include <initializer_list>
#include <utility>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/key_output.h"
#include "platform/platform.h"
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

struct KeyStep {
  OutputKey key;
  KeyDirection direction;
};

// Sends the steps in order through one simulator; stops at the first failure. The simulator is
// dropped before returning, which releases any key it still holds.
OutputError send_keys(std::initializer_list<KeyStep> steps) {
  auto session = platform::current().key_output->open();
  for (const auto& step : steps) {
    if (auto error = session->send(step.key, step.direction)) return error;
  }
  return std::nullopt;
}

void wait(platform::Clock::Duration duration) { platform::current().clock->sleep_for(duration); }

platform::Clipboard& clipboard() { return *platform::current().clipboard; }

}  // namespace

std::string make_selection_marker() { return "\u2063quintava-" + new_uuid_v4(); }

std::optional<std::string> selection_if_changed(const std::optional<std::string>& read, const std::string& marker) {
  if (!read || *read == marker) return std::nullopt;
  if (trim(*read).empty()) return std::nullopt;
  return read;
}

std::optional<std::string> capture_selected_text() {
  const auto saved = clipboard().read_text();
  const auto marker = make_selection_marker();
  if (clipboard().write_text(marker)) return std::nullopt;
  if (send_keys({{OutputKey::Control, KeyDirection::Press},
                 {OutputKey::C, KeyDirection::Click},
                 {OutputKey::Control, KeyDirection::Release}})) {
    // The copy never happened: put the user's text back rather than leave the marker.
    if (saved) set_clipboard_text(*saved);
    return std::nullopt;
  }
  wait(kCopyWait);
  const auto read = clipboard().read_text();
  if (saved) set_clipboard_text(*saved);
  return selection_if_changed(read, marker);
}

OutputError backspace_chars(std::size_t n) {
  auto session = platform::current().key_output->open();
  for (std::size_t i = 0; i < n; ++i) {
    if (auto error = session->send(OutputKey::Backspace, KeyDirection::Click)) return error;
  }
  return std::nullopt;
}

OutputError select_back_chars(std::size_t n) {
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

OutputError paste_text(const std::string& text) {
  const auto saved = clipboard().read_text();
  if (auto error = clipboard().write_text(text)) return error;
  wait(kBeforePasteWait);
  if (auto error = send_keys({{OutputKey::Control, KeyDirection::Press},
                              {OutputKey::V, KeyDirection::Click},
                              {OutputKey::Control, KeyDirection::Release}})) {
    return error;
  }
  wait(kRestoreWait);
  if (saved) set_clipboard_text(*saved);
  return std::nullopt;
}

OutputError set_clipboard_text(const std::string& text) { return clipboard().write_text(text); }

void paste_last_thread(std::string text) {
  wait(kTrayPasteWait);
  paste_text(text);
}

}  // namespace quintava
