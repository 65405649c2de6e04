#pragma once
// Simulated key presses into the focused application.
#include <memory>
#include <optional>
#include <string>

namespace quintava::platform {

// The keys the program simulates; C and V are the keys that type those letters in the current layout.
// Insert is for Shift+Insert, the paste key of terminals that have no key for the clipboard.
enum class OutputKey { Backspace, Shift, LeftArrow, Control, C, V, Insert };
enum class KeyDirection { Press, Release, Click };

// One simulator: created for an operation and dropped at its end. Dropping it releases every key
// it still holds down, so a failure between a press and its release leaves no key down.
class KeySession {
 public:
  virtual ~KeySession() = default;
  // Sends one key operation; answers the failure text, or nothing when the system took it.
  virtual std::optional<std::string> send(OutputKey key, KeyDirection direction) = 0;
};

class KeyOutput {
 public:
  virtual ~KeyOutput() = default;
  // Creates a simulator with default settings.
  virtual std::unique_ptr<KeySession> open() = 0;
};

}  // namespace quintava::platform
