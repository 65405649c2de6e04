#pragma once
// The recording bar ("pill"): the state its page draws, sent whole as the event "pill" to the
// window "pill"; the placement and showing of its window; messages that hide themselves.
//
// Every newly shown state (a recording's start, "processing", a message) starts a new bar
// generation. A delayed "hidden" carries the generation it was scheduled for and is dropped when a
// newer state has been shown since, so a late hide never blanks a newer recording or message.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dictation/state.h"

namespace quintava {

inline constexpr std::string_view kPillWindow = "pill";
inline constexpr std::string_view kPillEvent = "pill";

// Phase texts.
inline constexpr std::string_view kPillHidden = "hidden";
inline constexpr std::string_view kPillRecording = "recording";
inline constexpr std::string_view kPillProcessing = "processing";
inline constexpr std::string_view kPillDone = "done";
inline constexpr std::string_view kPillError = "error";

struct PillState {
  std::string phase;  // one of the phase texts; empty in a template
  float level = 0;    // live input level 0..1 while recording
  std::string mode;   // "dictation" or "command" while recording and processing
  bool locked = false;
  std::string message;  // of "done" and "error"
  std::string theme;
  std::string accent;
  double scale = 0;
  double elapsed = 0;  // seconds since the recording started

  bool operator==(const PillState&) const = default;
};

using PillGeneration = std::uint64_t;

// The JSON object with the keys phase, level, mode, locked, message, theme, accent, scale, elapsed
// in this order.
std::string serialize_pill_state(const PillState& state);

// Sends the state to the bar's page; false when it could not be delivered.
bool emit_pill_state(const PillState& state);

// The state with theme, accent and scale taken from the settings (read together under its lock).
PillState style_pill_state(Guarded<Settings>& settings, PillState state);

// The state of a given phase with every other field empty, false or zero.
PillState pill_state(std::string_view phase);

// Sends a newly shown state; it starts a new bar generation, which it returns.
PillGeneration emit_new_pill_state(const PillState& state);

// The generation of the state shown last.
PillGeneration current_pill_generation();

// Sends the state only while `generation` is the current one; true when it was sent.
bool emit_pill_state_if_current(const PillState& state, PillGeneration generation);

// The bar window's top-left corner on a monitor, in physical pixels: centred, its lower edge 70
// above the monitor's; truncated towards zero, clamped to the 32-bit range, NaN as 0.
std::pair<std::int32_t, std::int32_t> pill_position(const platform::Monitor& monitor);

// Places the bar window, lets clicks through it and shows it without focus. Without a window
// "pill" nothing happens; a failed step does not stop the next.
void show_pill(const AppHandle& app);

// Shows the bar with a message in phase "error" or "done" and hides it 1.8 s later.
void show_pill_message(const AppHandle& app, Guarded<Settings>& settings, std::string_view text, bool error);

// Start a thread that sends "hidden" 1.8 s (a message) or 2 s (the tray's toast) later, unless a
// newer state was shown by then. The waits go through the platform clock.
void hide_pill_after_message(PillGeneration generation);
void hide_pill_after_toast(PillGeneration generation);

}  // namespace quintava
