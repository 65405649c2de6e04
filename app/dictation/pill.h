#pragma once
// The recording bar ("pill"): its states, handed whole to the platform's recording bar
// (platform/recording_bar.h), which draws them (the Linux desktop's itself, the virtual desktop's
// through the bar's page); the placement and showing of its window; messages that hide themselves.
//
// Every newly shown state (a recording's start, "processing", a message) starts a new bar
// generation. A delayed "hidden" carries the generation it was scheduled for and is dropped when a
// newer state has been shown since, so a late hide never blanks a newer recording or message.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dictation/state.h"
#include "platform/recording_bar.h"

namespace quintava {

using platform::PillMode;
using platform::PillPhase;
using platform::PillState;
// The state's JSON form, the keys phase, level, mode, locked, message, theme, accent, scale, elapsed
// in this order (what the bar's page receives on the virtual desktop).
using platform::serialize_pill_state;

inline constexpr PillPhase kPillHidden = PillPhase::hidden;
inline constexpr PillPhase kPillRecording = PillPhase::recording;
inline constexpr PillPhase kPillProcessing = PillPhase::processing;
inline constexpr PillPhase kPillDone = PillPhase::done;
inline constexpr PillPhase kPillError = PillPhase::error;

// The bar's mode of a recording's mode.
PillMode pill_mode(DictationMode mode);

using PillGeneration = std::uint64_t;

// Hands the state to the platform's recording bar; false when it could not be delivered (no bar).
bool emit_pill_state(const PillState& state);

// The state with theme, accent and scale taken from the settings (read together under its lock).
PillState style_pill_state(Guarded<Settings>& settings, PillState state);

// The state of a given phase with every other field empty, false or zero.
PillState pill_state(PillPhase phase);

// Hands a newly shown state to the bar; it starts a new bar generation, which it returns. Here and
// in emit_pill_state_if_current the state's message goes as the bar shows it (fit_bar_message).
PillGeneration emit_new_pill_state(const PillState& state);

// The generation of the state shown last.
PillGeneration current_pill_generation();

// Hands the state to the bar only while `generation` is the current one; true when it did.
bool emit_pill_state_if_current(const PillState& state, PillGeneration generation);

// The bar window's top-left corner on a monitor, in physical pixels: centred, its lower edge 70
// above the monitor's; truncated towards zero, clamped to the 32-bit range, NaN as 0.
std::pair<std::int32_t, std::int32_t> pill_position(const platform::Monitor& monitor);

// Places the bar window on the application's primary monitor, lets clicks through it and shows it
// without focus. Without an application nothing happens; a failed step does not stop the next.
void show_pill(const AppHandle& app);

// Shows the bar window where it stood last, neither moved nor focused (a meeting's, an update's or
// the tray's message); false without an application or a bar window.
bool show_pill_in_place(const AppHandle& app);

// Shows the bar with a message in phase "error" or "done" and hides it 1.8 s later.
void show_pill_message(const AppHandle& app, Guarded<Settings>& settings, std::string_view text, bool error);

// Shows the bar with a message in phase "error" that stands until the caller has it hidden
// (hide_pill_after_message with the generation returned).
PillGeneration show_standing_pill_error(const AppHandle& app, Guarded<Settings>& settings, std::string_view text);

// Start a thread that hands the bar "hidden" 1.8 s (a message) or 2 s (the tray's toast) later,
// unless a newer state was shown by then. The waits go through the platform clock.
void hide_pill_after_message(PillGeneration generation);
void hide_pill_after_toast(PillGeneration generation);

}  // namespace quintava
