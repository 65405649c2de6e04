#pragma once
// Finishing a dictation: the task that turns one stopped recording into text in the focused
// application. It transcribes, expands a snippet, applies a spoken undo or edit to the last
// dictation, runs a spoken instruction in command mode or else the clean-up road, stores the history
// entry, pastes, records the last dictation and the milestones, shows the outcome on the bar (showing
// the bar's window again) and hides it.
#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictation/output.h"
#include "dictation/pill.h"
#include "dictation/state.h"
#include "records/settings.h"
#include "text/foreground_app.h"

namespace quintava {

// Everything the stop hands over; the task owns it.
struct FinishInputs {
  AppHandle app;
  Settings settings;           // copied at the stop; never written back
  std::vector<float> samples;  // the speech region, long pauses shortened
  ForegroundApp foreground;    // the focused application when the recording started
  PillState bar_template;      // styled, every other field empty; copied for each bar message
  std::optional<std::string> selection;
  TimePoint stopped_at;  // the latency is measured from here
  double duration_s = 0;
  DictationMode mode = DictationMode::dictation;
  LastDictationSlot last_dictation;
  ProcessingFlag processing;  // cleared by the task before its final pause
  TaskWait wait;
  UsageRecorder record_usage;
  // The provider's key as read at the recording's start, when the provider is still the same;
  // nothing: the finishing step reads it.
  std::optional<std::string> api_key;
  // The window that had the focus when the recording stopped: keys and the paste go there only.
  OutputTarget target;
  // The selection is copied from `target` before anything else (a command started with Alt held).
  bool copy_selection = false;
  // Why the recording ended before it was stopped, in the bar's words ("the microphone went away"):
  // its stream ended, and the outcome says so. Nothing for a recording that was stopped.
  std::optional<std::string> lost;
  // Ready once the user has let go of the talk keys, for a recording whose stream ended while they
  // were held: no key goes out before then (a paste with the talk keys down pastes nothing).
  // Nothing (not valid) when the keys were let go before the stop.
  std::shared_future<void> keys_let_go;
};

// The task; every outcome is shown on the bar, and it always clears `processing` and hides the bar.
Task<void> finish_dictation(FinishInputs inputs);

// What the recogniser heard, after the caption filter, and the language it named.
struct Transcript {
  std::string text;
  std::optional<std::string> language;
};

// The text a dictation produced, before the trailing blank for pasting.
struct ProducedText {
  std::string raw;     // the transcript the commands and the clean-up saw
  std::string text;    // the finished text
  std::string source;  // a text source, or the scratch label of a completed undo
  std::optional<std::string> language;
};

// A text-producing step that failed; its text goes to the bar. One that says something stored could
// not be read (the keyring's key) stands there for a whole message's time.
struct FailureText {
  std::string text;
  bool stands_as_message = false;
};

using DictationOutcome = std::variant<ProducedText, FailureText>;

// The steps from the transcript to the outcome: the blank check, snippets, undo and edit of the
// last dictation, a spoken instruction in command mode, or the clean-up road.
Task<DictationOutcome> outcome_of_transcript(FinishInputs& inputs, const Transcript& heard);

// The text to paste for a finished text: with one blank appended when `add_trailing_space` is on,
// unless the text ends in a line break or is a voice edit (which carries the previous tail).
std::string text_to_paste(std::string_view text, std::string_view source, bool add_trailing_space);

// The number of maximal runs of characters that are not white space.
std::size_t count_words(std::string_view text);

// The last dictation's text when it went to `app_name` (byte for byte) less than 120 whole
// seconds before `now`.
std::optional<std::string> usable_previous_text(const std::optional<LastDictation>& last, std::string_view app_name,
                                                TimePoint now);

}  // namespace quintava
