#include "dictation/finish.h"

#include <chrono>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/datetime.h"
#include "base/random.h"
#include "base/unicode.h"
#include "dictation/output.h"
#include "dictation/voice_edit.h"
#include "pages/events.h"
#include "records/credentials.h"
#include "records/history.h"
#include "records/keyring_lane.h"
#include "speech/api.h"
#include "speech/cleanup_road.h"
#include "speech/local.h"
#include "speech/text_source.h"

namespace quintava {

namespace {

using namespace std::chrono_literals;

constexpr auto kHideAfterOutcome = 1400ms;
constexpr auto kMessageStands = 1800ms;  // a bar message's time, for what the user must read
// The longest the output waits for the talk keys to be let go after the recording's stream ended
// under them; then the keys go out as after any other stop.
constexpr auto kLongestHold = 120s;
constexpr auto kLastDictationLifetime = std::chrono::seconds(120);
constexpr std::size_t kLongestLanguage = 35;  // the longest language tag in use (BCP 47)

constexpr std::string_view kVoiceEdit = text_source_text(TextSource::voiceEdit);
constexpr std::string_view kCommand = text_source_text(TextSource::command);

template <class T>
using OrFailure = std::variant<T, FailureText>;

// Runs blocking work on the blocking pool; a job that ends by an exception gives a failure.
template <class F>
Task<OrFailure<std::invoke_result_t<F>>> run_job(F work) {
  try {
    co_return co_await run_blocking(std::move(work));
  } catch (const std::exception& error) {
    co_return FailureText{std::string("The background job failed: ") + error.what()};
  }
}

// The failure of an output job (or of a store): the job's own failure or the operation's failure text.
std::optional<FailureText> output_failure(const OrFailure<OutputError>& job) {
  if (auto* failed = std::get_if<FailureText>(&job)) return *failed;
  if (const auto& error = std::get<OutputError>(job)) return FailureText{*error};
  return std::nullopt;
}

// The failure of a cloud call, or nothing when it answered a value.
template <class T>
std::optional<FailureText> api_failure(const ApiResult<T>& result) {
  if (!result.ok()) return FailureText{api_error_message(result.error())};
  return std::nullopt;
}

std::optional<std::string> string_member(const nlohmann::json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The provider config and whether the offline model transcribes. A key read at the recording's
// start means the cloud engine, and nothing blocks: the config is made here. Otherwise the key is
// read (or the empty one checked against the offline model's file) once, on the keyring's lane; a
// key the keyring holds but cannot give (locked, or not answering) is said so, not taken for a
// missing one. Either way the later steps of the dictation send with the same config.
Task<OrFailure<std::pair<ProviderConfig, bool>>> choose_engine(FinishInputs& in) {
  if (in.api_key && !in.api_key->empty() && !use_local_engine(in.settings, *in.api_key)) {
    co_return std::pair(provider_config(in.settings, std::move(*in.api_key)), false);
  }
  auto choose = [&]() -> OrFailure<std::pair<ProviderConfig, bool>> {
    CredentialLookup read = in.api_key ? CredentialLookup{std::move(*in.api_key)} : lookup_api_key(in.settings.provider);
    const bool local = use_local_engine(in.settings, read.value);
    if (!local && read.value.empty())
      if (auto trouble = keyring_trouble_text(read.trouble)) return FailureText{std::string(*trouble), true};
    return std::pair(provider_config(in.settings, std::move(read.value)), local);
  };
  try {
    co_return co_await run_on_keyring_lane(std::move(choose));
  } catch (const std::exception& error) {
    co_return FailureText{std::string("The background job failed: ") + error.what()};
  }
}

// Transcribes the recording with the engine `choose_engine` gives.
Task<OrFailure<Transcript>> transcribe(FinishInputs& in, std::optional<ProviderConfig>& provider) {
  auto engine = co_await choose_engine(in);
  if (auto* failed = std::get_if<FailureText>(&engine)) co_return *failed;
  const auto& [config, local] = std::get<0>(engine);
  provider = config;

  if (local) {
    auto decode = [samples = std::move(in.samples), settings = in.settings] {
      return transcribe_local(samples, settings);
    };
    auto job = co_await run_job(std::move(decode));  // named first: see run_blocking
    if (auto* failed = std::get_if<FailureText>(&job)) co_return *failed;
    auto& result = std::get<OfflineResult>(job);
    if (!result.ok()) co_return FailureText{result.error};
    co_return Transcript{std::move(result.transcript->text), std::move(result.transcript->language)};
  }

  auto answer =
      co_await transcribe_cloud(config, std::move(in.samples), in.settings.language, in.settings.dictionary, false);
  if (auto failed = api_failure(answer)) co_return *failed;
  const auto& reply = answer.value();
  Transcript transcript{strip_hallucinations(string_member(reply, "text").value_or("")), std::nullopt};
  // A language name comes from the service and goes into every history entry: one longer than any
  // language tag is no language.
  if (auto language = string_member(reply, "language"); language && char_count(*language) <= kLongestLanguage) {
    transcript.language = to_lower(*language);
  }
  co_return transcript;
}

const Snippet* matching_snippet(const std::vector<Snippet>& snippets, std::string_view raw) {
  const std::string wanted = normalize_for_match(raw);
  for (const auto& snippet : snippets) {
    if (!trim(snippet.trigger).empty() && normalize_for_match(snippet.trigger) == wanted) return &snippet;
  }
  return nullptr;
}

// A spoken instruction through the chat model, with the selected text when there is one.
Task<OrFailure<std::string>> voice_instruction(const FinishInputs& in, const std::string& instruction,
                                               std::optional<std::string> selection,
                                               const std::optional<ProviderConfig>& provider) {
  auto reply = co_await run_voice_instruction(instruction, in.foreground.app_name, in.settings, std::move(selection),
                                              provider);
  if (auto failed = api_failure(reply)) co_return *failed;
  co_return std::move(reply.value());
}

// Undo or edit of the previous dictation; nothing when the transcript is neither.
Task<std::optional<DictationOutcome>> command_on_last(FinishInputs& in, const Transcript& heard,
                                                      const std::string& previous,
                                                      const std::optional<ProviderConfig>& provider) {
  const std::string& raw = heard.text;
  const std::size_t length = char_count(previous);
  if (is_undo_phrase(raw)) {
    auto job = co_await run_job([length, &in] { return backspace_chars(length, in.target); });
    if (auto failed = output_failure(job)) co_return *failed;
    in.last_dictation->with([](std::optional<LastDictation>& last) { last.reset(); });
    co_return ProducedText{raw, "", std::string(scratch_label()), heard.language};
  }
  if (!parse_edit_command(raw, previous)) co_return std::nullopt;

  const std::string body(trim_end(previous));
  const std::string tail(tail_from(previous, body.size()));
  std::string edited;
  if (auto replaced = apply_replace_command(parse_replace_command(raw), body)) {
    edited = *replaced + tail;
  } else {
    auto reply = co_await voice_instruction(in, raw, body, provider);
    if (auto* failed = std::get_if<FailureText>(&reply)) co_return *failed;
    edited = std::get<std::string>(reply) + tail;
  }
  // The last dictation is given up only once its replacement is known: where it is deleted rather
  // than selected (a terminal), a failed request must leave it in place.
  auto job = co_await run_job([length, &in] { return take_back_chars(length, in.target); });
  if (auto failed = output_failure(job)) co_return *failed;
  co_return ProducedText{raw, std::move(edited), std::string(kVoiceEdit), heard.language};
}

// Shows an outcome message: a copy of the bar template with its phase and message. The bar window
// is shown with it, as with every message: another message during the processing (the tray's, a
// meeting's, an update notice) may have hidden it since the recording showed it.
PillGeneration show_outcome(const FinishInputs& in, PillPhase phase, std::string message) {
  PillState state = in.bar_template;
  state.phase = phase;
  state.message = std::move(message);
  show_pill(in.app);
  return emit_new_pill_state(state);
}

Item history_item(const FinishInputs& in, const ProducedText& out) {
  Item item;
  item.id = new_uuid_v4();
  item.date = utc_now();
  item.appName = in.foreground.app_name;
  item.raw = out.raw;
  item.text = out.text;
  item.engine = out.source;
  item.seconds = in.duration_s;
  item.latencyMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now() - in.stopped_at).count());
  item.mode = dictation_mode_text(in.mode);
  item.language = out.language;
  return item;
}

// An outcome shown on the bar, and how long it stands before the task hides it.
struct ShownOutcome {
  PillGeneration generation = 0;
  Duration stands = kHideAfterOutcome;
};

// Stores the history entry, then pastes the text, remembers it, records the milestones and shows
// the word count. The entry is on disk before the text reaches the application, so that a program
// ended right after its paste has still kept it. A bar message that says the entry was not stored
// stands for a message's whole time.
Task<ShownOutcome> deliver(FinishInputs& in, const ProducedText& out) {
  std::size_t stored_before = 0;
  auto stored = co_await run_job([&] { return add_history_entry(history_item(in, out), &stored_before); });
  const std::string paste = text_to_paste(out.text, out.source, in.settings.addTrailingSpace);
  const bool pasted = !output_failure(co_await run_job([&] { return paste_text(paste, in.target); }));
  if (pasted && out.source != kCommand) {
    in.last_dictation->with([&](std::optional<LastDictation>& last) {
      last = LastDictation{paste, in.foreground.app_name, monotonic_now()};
    });
  }
  const std::size_t words = count_words(out.text);
  if (in.record_usage) {
    co_await run_job([&] {
      in.record_usage(stored_before, in.settings);
      return true;
    });
  }
  std::string message = pasted ? std::to_string(words) + " words" : "Copied: press Ctrl+V to paste";
  // What was heard before the sound went away: the bar says why it is all there is.
  if (pasted && in.lost) message += " before " + *in.lost;
  // An entry that could not be written stays in memory until a save succeeds; the user hears of it.
  ShownOutcome shown;
  if (auto not_stored = output_failure(stored)) {
    shown = {show_outcome(in, kPillError, (pasted ? "Pasted. " : message + ". ") + not_stored->text), kMessageStands};
  } else {
    shown.generation = show_outcome(in, kPillDone, std::move(message));
  }
  emit_signal_to("settings", "history-changed");
  co_return shown;
}

Task<DictationOutcome> produce(FinishInputs& in, const Transcript& heard, const std::optional<ProviderConfig>& provider);

// Waits, once, until the user has let go of the talk keys, when the recording ended under them.
Task<void> wait_for_keys_let_go(FinishInputs& in) {
  if (!in.keys_let_go.valid()) co_return;
  auto let_go = std::exchange(in.keys_let_go, {});
  co_await run_job([let_go] { return let_go.wait_for(kLongestHold); });
}

Task<ShownOutcome> produce_and_deliver(FinishInputs& in) {
  if (in.copy_selection) {
    co_await wait_for_keys_let_go(in);
    auto copied = co_await run_job([&in] { return capture_selected_text(in.target); });
    if (auto* selection = std::get_if<std::optional<std::string>>(&copied)) in.selection = std::move(*selection);
  }
  std::optional<ProviderConfig> provider;
  auto transcribed = co_await transcribe(in, provider);
  if (auto* failed = std::get_if<FailureText>(&transcribed))
    co_return ShownOutcome{show_outcome(in, kPillError, failed->text),
                           failed->stands_as_message ? kMessageStands : kHideAfterOutcome};
  co_await wait_for_keys_let_go(in);  // before any key goes out
  auto produced = co_await produce(in, std::get<Transcript>(transcribed), provider);
  if (auto* failed = std::get_if<FailureText>(&produced)) co_return ShownOutcome{show_outcome(in, kPillError, failed->text)};
  const auto& out = std::get<ProducedText>(produced);
  if (out.source == scratch_label()) co_return ShownOutcome{show_outcome(in, kPillDone, "Scratched")};
  co_return co_await deliver(in, out);
}

// The steps of `outcome_of_transcript` with the provider config when the transcription read it
// (nothing: each chat call reads it itself).
Task<DictationOutcome> produce(FinishInputs& in, const Transcript& heard, const std::optional<ProviderConfig>& provider) {
  if (trim(heard.text).empty()) co_return FailureText{"Didn't catch that"};
  const std::string& raw = heard.text;

  if (const Snippet* snippet = matching_snippet(in.settings.snippets, raw)) {
    co_return ProducedText{raw, snippet->text, std::string(text_source_text(TextSource::snippet)), heard.language};
  }

  const auto previous = in.last_dictation->with([&](const std::optional<LastDictation>& last) {
    return usable_previous_text(last, in.foreground.app_name, monotonic_now());
  });
  if (in.mode == DictationMode::dictation && previous) {
    if (auto done = co_await command_on_last(in, heard, *previous, provider)) co_return std::move(*done);
  }

  if (in.mode == DictationMode::command) {
    auto reply = co_await voice_instruction(in, raw, in.selection, provider);
    if (auto* failed = std::get_if<FailureText>(&reply)) co_return *failed;
    co_return ProducedText{raw, std::get<std::string>(reply), std::string(kCommand), heard.language};
  }

  auto cleaned = co_await clean_up_text(raw, in.foreground, in.settings, provider);
  co_return ProducedText{raw, std::move(cleaned.text), std::string(text_source_text(cleaned.source)), heard.language};
}

}  // namespace

Task<DictationOutcome> outcome_of_transcript(FinishInputs& in, const Transcript& heard) {
  co_return co_await produce(in, heard, std::nullopt);
}

std::string text_to_paste(std::string_view text, std::string_view source, bool add_trailing_space) {
  std::string paste(text);
  if (add_trailing_space && !paste.ends_with('\n') && source != kVoiceEdit) paste += ' ';
  return paste;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool blank = is_white_space(next_code_point(text, pos));
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}

std::optional<std::string> usable_previous_text(const std::optional<LastDictation>& last, std::string_view app_name,
                                                TimePoint now) {
  if (!last || last->app_name != app_name) return std::nullopt;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last->pasted_at) >= kLastDictationLifetime) {
    return std::nullopt;
  }
  return last->text;
}

Task<void> finish_dictation(FinishInputs inputs) {
  ShownOutcome shown;
  try {
    shown = co_await produce_and_deliver(inputs);
  } catch (const std::exception& error) {
    // Nothing above is expected to throw; should it, the bar says so and the flag is still cleared.
    shown.generation = show_outcome(inputs, kPillError, std::string("The background job failed: ") + error.what());
  }
  inputs.processing->with([](bool& processing) { processing = false; });
  co_await inputs.wait(shown.stands);
  emit_pill_state_if_current(pill_state(kPillHidden), shown.generation);
}

}  // namespace quintava
