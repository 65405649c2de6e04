#pragma once
// The dictation controller: turns the talk-key hook's events into recordings. It starts a
// recording when the combination goes down, decides at each release by the talk mode whether the
// recording stops, is dropped or goes on hands-free, turns it into a command when Alt is held, and
// cancels it on Escape or a stray key right after the start. It handles one event at a time, in
// the hook's order, and never waits for the finishing of a dictation.
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "dictation/hotkey.h"
#include "dictation/state.h"

namespace quintava {

// What a caller may attach to the controller: a callback after each handled event, and a stop
// request that ends the loop (the program never ends it; tests do).
struct ControllerHooks {
  std::function<void(const HotkeyEvent&)> handled;
  std::stop_token stop;
};

// The body of the controller thread: starts the level meter, then handles the events until the
// channel closes, and lets a dictation being finished end before the state goes.
void dictation_thread(DictationState state, HotkeyReceiver receiver, HotkeySender sender);

// Starts the level meter with `sender` and handles each received event; returns when the channel
// is closed or a stop is requested.
void dictation_controller(DictationState& state, HotkeyReceiver& receiver, const HotkeySender& sender,
                          ControllerHooks hooks = {});

// Acts on one event.
void handle_hotkey_event(DictationState& state, const HotkeyEvent& event);

// Ends the recording in progress without transcribing it: with a message ("Cancelled") the bar
// shows it, without one the bar is hidden.
void cancel_recording(DictationState& state, std::optional<std::string_view> message);

}  // namespace quintava
