#pragma once
// The recording bar: the small floating window that shows what the dictation (or a meeting) is
// doing. The program hands it whole states; each desktop draws them its own way (the Linux desktop
// itself, on a thread of the bar's own; the virtual one through the bar's page, ui/pill.html).
#include <optional>
#include <string>
#include <string_view>

namespace quintava::platform {

// What the bar shows: nothing, the live level, the work after a recording, or a message.
enum class PillPhase { hidden, recording, processing, done, error };

// The recording's kind while it records and is processed; none in messages and while hidden.
enum class PillMode { none, dictation, command };

// One state of the bar, always given whole.
struct PillState {
  PillPhase phase = PillPhase::hidden;
  float level = 0;  // the live input level, 0 to 1, while recording
  PillMode mode = PillMode::none;
  bool locked = false;  // the recording is hands-free
  std::string message;  // of "done" and "error"
  std::string theme;    // the `theme` setting
  std::string accent;   // the `customAccent` setting
  double scale = 0;     // the `indicatorScale` setting
  double elapsed = 0;   // seconds since the recording started

  bool operator==(const PillState&) const = default;
};

// The texts the page and the bar's JSON form use: "hidden", "recording", "processing", "done",
// "error"; "dictation", "command", and the empty text for no mode.
std::string_view pill_phase_text(PillPhase phase);
std::string_view pill_mode_text(PillMode mode);

// The state's JSON form, its keys in this order: phase, level, mode, locked, message, theme,
// accent, scale, elapsed (what the bar's page receives).
std::string serialize_pill_state(const PillState& state);

// Where the bar's window goes: physical pixels from the desktop's origin.
struct PillPlace {
  int x = 0, y = 0;
  bool operator==(const PillPlace&) const = default;
};

class RecordingBar {
 public:
  virtual ~RecordingBar() = default;
  // Shows the bar's window where it stands, without taking the focus; false when it has none.
  virtual bool show() = 0;
  // Gives the bar the state to draw from now on; from any thread, returning at once. False when it
  // could not be delivered.
  virtual bool update(const PillState& state) = 0;
  // Moves the bar's window to `at` (nothing: leaves it where it stands) and lets clicks through it.
  virtual void place(std::optional<PillPlace> at) = 0;
  // Hides the bar's window.
  virtual void hide() = 0;
};

}  // namespace quintava::platform
