/*
 * Sends recordings and chat requests to a speech provider over HTTP, and decides whether the
 * provider or the offline model does the work. Settings and a key become a ProviderConfig, from
 * which the requests take their address, key and models. Requests are coroutines that hand their
 * blocking transfers to run_blocking and return either a value or an ApiError, which
 * api_error_message turns into text for the user. Transcription repeats the same request after a
 * failure, while chat moves on to another model when one is rate-limited. The cool-downs of such
 * models are shared by the whole process.
 */
#include "speech/api.h"

#include <map>
#include <mutex>

#include "base/json_reader.h"
#include "common/build_settings.h"
#include "records/credentials.h"
#include "text/helpers.h"
#include "common/http_client.h"
#include "speech/local.h"
#include "speech/sound.h"
#include "base/unicode.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Tried in this order after the requested model, and only when the base URL is Groq's.
constexpr std::string_view kGroqFallbacks[] = {"openai/gpt-oss-20b", "openai/gpt-oss-120b"};
// Counted from the moment the 429 reply is handled, not from when the request was sent.
constexpr auto kCooldown = 60s;
// Limits only what the user is shown; the ApiError itself keeps the whole body.
constexpr std::size_t kStatusBodyChars = 120;

// The model names are views of string literals and stay valid after the row is gone. The base URL
// is composed or copied from the settings, so the row owns it.
struct ProviderRow {
  std::string base_url;
  std::string_view transcription;
  std::string_view cleanup;
  std::string_view smart;
};

// Any provider other than "openai" and "custom" gets the Groq row, an unknown name included. A
// custom provider brings its own address but shares OpenAI's default model names.
ProviderRow provider_row(const Settings& settings) {
  if (settings.provider == "openai")
    return {std::string(build::openai_host) + "/v1", "whisper-1", "gpt-4o-mini", "gpt-4o"};
  if (settings.provider == "custom") return {settings.baseUrl, "whisper-1", "gpt-4o-mini", "gpt-4o"};
  return {std::string(build::groq_host) + "/openai/v1", "whisper-large-v3-turbo", "llama-3.3-70b-versatile",
          "openai/gpt-oss-120b"};
}

// A setting of blanks counts as unset and gives the fallback; " whisper-1 " gives "whisper-1".
std::string model_or_default(const std::string& setting, std::string_view fallback) {
  auto trimmed = trim(setting);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

// Waits between attempts: the injected sleeper, or a timer that a stop request cuts short. False
// when the call is to be abandoned.
Task<bool> wait_between_attempts(const CloudHooks& hooks, std::chrono::milliseconds duration) {
  if (!hooks.sleep) co_return co_await sleep_for(duration, hooks.stop);
  // The injected sleeper is not given the stop token, so a stop requested during the wait is
  // noticed only once it has ended.
  co_await hooks.sleep(duration);
  co_return !hooks.stop.stop_requested();
}

// One POST on the blocking pool, with the form back for another attempt. The job owns what it
// sends, so a call that is dropped while its transfer runs leaves the job nothing dangling; the
// form is handed back instead of copied for each attempt (a recording's bytes are its bulk).
struct FormPost {
  HttpResult result;
  std::vector<FormPart> form;
};

// The parameters are taken by value because the coroutine can outlast the caller's variables. The
// caller gives its form away here and must take it back from the result before it sends again.
Task<FormPost> post_form_off_task(std::string url, std::string bearer, std::vector<FormPart> form,
                                  std::stop_token stop) {
  // The lambda has to be mutable: a captured form would otherwise be const, and the move below
  // would quietly become a copy of the recording.
  auto job = [url = std::move(url), bearer = std::move(bearer), form = std::move(form),
              stop = std::move(stop)]() mutable {
    HttpResult result = post_form(url, bearer, form, default_request_timeout, stop);
    // The form may be moved out only now, after post_form has returned, because the transfer reads
    // from it.
    return FormPost{std::move(result), std::move(form)};
  };
  co_return co_await run_blocking(std::move(job));
}

// The body is not handed back as the form is, since chat_complete builds a new one for each
// candidate model.
Task<HttpResult> post_json_off_task(std::string url, std::string bearer, nlohmann::json body, std::stop_token stop) {
  auto job = [url = std::move(url), bearer = std::move(bearer), body = std::move(body), stop = std::move(stop)] {
    return post_json(url, bearer, body, default_request_timeout, stop);
  };
  co_return co_await run_blocking(std::move(job));
}

// An injected clock replaces the steady clock, so the cool-downs are both started and tested
// against the same source of time.
SteadyTime now(const CloudHooks& hooks) { return hooks.now ? hooks.now() : std::chrono::steady_clock::now(); }

bool is_success(int status) { return status >= 200 && status <= 299; }

// A response body as text; bytes that are not UTF-8 become U+FFFD.
std::string body_text(const HttpResult& result) { return from_utf8_lossy(result.response->body); }

std::optional<nlohmann::json> parse_json(const std::string& body) {
  nlohmann::json value;
  // parse_value reports a failure with a result that tests true, so the value is used only when
  // this condition is false.
  if (json::parse_value(body, value)) return std::nullopt;
  return value;
}

// Takes the recording by value and moves it into the first part. The language and the prompt are
// left out when empty rather than sent blank.
std::vector<FormPart> transcription_form(const ProviderConfig& config, std::string wav, std::string_view language,
                                         const std::string& prompt, bool timestamps) {
  // Pushed one by one: a braced list would copy the recording's bytes out of its elements.
  std::vector<FormPart> form;
  // Eight is the largest possible number of parts: four fixed ones, two for timestamps, the
  // language and the prompt. The vector therefore never has to grow.
  form.reserve(8);
  form.push_back({"file", std::move(wav), "audio.wav", "audio/wav"});
  form.push_back({"model", config.transcription_model, "", ""});
  form.push_back({"response_format", "verbose_json", "", ""});
  form.push_back({"temperature", "0", "", ""});
  // A list is sent as the same field name repeated, once for each value. These two ask for the
  // "segments" and "words" that transcribe_cloud_segments reads.
  if (timestamps) {
    form.push_back({"timestamp_granularities[]", "segment", "", ""});
    form.push_back({"timestamp_granularities[]", "word", "", ""});
  }
  if (!language.empty()) form.push_back({"language", std::string(language), "", ""});
  if (!prompt.empty()) form.push_back({"prompt", prompt, "", ""});
  return form;
}

// The process-wide cool-downs of rate-limited chat models, behind one lock held per look-up.
class Cooldowns {
 public:
  // The end is exclusive: a model limited at second 100 is cooling at 159 and free again at 160.
  // Expired entries stay in the map and simply no longer count.
  bool cooling(const std::string& model, SteadyTime at) {
    std::lock_guard guard(lock_);
    auto it = until_.find(model);
    return it != until_.end() && at < it->second;
  }
  // Overwrites an earlier entry, so a further 429 starts the full 60 s again.
  void start(const std::string& model, SteadyTime at) {
    std::lock_guard guard(lock_);
    until_[model] = at + kCooldown;
  }

 private:
  std::mutex lock_;
  std::map<std::string, SteadyTime> until_;
};

// One table for all calls, created on first use; the language makes that creation thread-safe.
Cooldowns& model_cooldowns() {
  static Cooldowns table;
  return table;
}

nlohmann::json chat_body(const std::string& model, const std::string& system, const std::string& user,
                         double temperature, bool groq) {
  nlohmann::json body{{"model", model},
                      {"temperature", temperature},
                      {"messages", nlohmann::json::array({{{"role", "system"}, {"content", system}},
                                                          {{"role", "user"}, {"content", user}}})}};
  // The reasoning fields below go to Groq only; other services get the plain body.
  if (!groq) return body;
  std::string lower = to_lower(model);
  // Matched by part of the lower-cased name, so "openai/gpt-oss-20b" asks for low effort with the
  // reasoning left out. Models that match neither branch are sent no reasoning field.
  if (lower.find("gpt-oss") != std::string::npos) {
    body["reasoning_effort"] = "low";
    body["include_reasoning"] = false;
  } else if (lower.find("qwen") != std::string::npos || lower.find("deepseek") != std::string::npos) {
    body["reasoning_format"] = "hidden";
  }
  return body;
}

// choices -> first -> message -> content, when it is a string.
std::optional<std::string> reply_content(const nlohmann::json& reply) {
  // Each level's type is checked before it is entered, because the JSON library throws when a
  // value is indexed or converted as the wrong type. A null content, for instance, gives nullopt,
  // which chat_complete reports as a bad reply.
  if (!reply.is_object()) return std::nullopt;
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const auto& first = (*choices)[0];
  if (!first.is_object()) return std::nullopt;
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

// The system prompt when nothing is selected: the answer is new text for the cursor.
constexpr std::string_view kWritingPrompt =
    "You write text for the user. Follow their spoken instruction and output only the text that is to be "
    "inserted at their cursor: no preamble, no explanations, no quotes. Be concise unless asked otherwise.";

// The system prompt when there is a selection. The instruction and the selected text both arrive
// in the user message, labelled so that the model can tell them apart.
constexpr std::string_view kEditingPrompt =
    "You edit text. Apply the user's spoken instruction to the selected text and output only the resulting "
    "text: no explanations, no quotes, and no Markdown code fences unless the text itself uses them. Keep the "
    "text's formatting style and language unless the instruction asks to change them.";

// Joins at most count items, with the separator only between them: three items with a count of 2
// give "a, b". No items give an empty string.
std::string join_first(const std::vector<std::string>& items, std::size_t count, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < count; ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

bool starts_with_fence(std::string_view text) { return text.starts_with("```"); }

// A reply wrapped in one Markdown code fence gives the lines between the fences.
std::string unwrap_fence(std::string_view reply) {
  auto trimmed = trim(reply);
  // Seven is the shortest length with two separate fences around something: 3 + 1 + 3. In a
  // shorter text the opening and closing marks could be the same backticks. Text without both
  // fences is returned trimmed but otherwise unchanged.
  if (trimmed.size() < 7 || !starts_with_fence(trimmed) || !trimmed.ends_with("```")) return std::string(trimmed);
  // For "```yes```", nine characters long, the cut starts at 3 and takes 9 - 6 = 3 characters,
  // leaving "yes".
  if (trimmed.find('\n') == std::string_view::npos) {
    // One line: the fences enclose the answer itself.
    return std::string(trim(trimmed.substr(3, trimmed.size() - 6)));
  }
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The text after the last newline is a line too; it is added before the loop ends.
  while (true) {
    auto end = trimmed.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(trimmed.substr(start));
      break;
    }
    auto line = trimmed.substr(start, end - start);
    // Drops the carriage return of a CRLF line end, so the joined result has plain newlines.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  // The opening line goes as a whole, which also removes a language tag. "```sql", "A", "B", "```"
  // becomes "A" and "B", joined as two lines without a final newline.
  lines.erase(lines.begin());
  if (!lines.empty() && lines.back().size() >= 3 && starts_with_fence(lines.back())) lines.pop_back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// Reads the key from the credential store on every call. A caller that already has the key should
// use the other overload and spare the second read.
ProviderConfig provider_config(const Settings& settings) {
  return provider_config(settings, get_api_key(settings.provider));
}

// An empty key is accepted here; the request functions refuse it before anything is sent.
ProviderConfig provider_config(const Settings& settings, std::string api_key) {
  ProviderRow row = provider_row(settings);
  std::string base = std::move(row.base_url);
  while (base.ends_with('/')) base.pop_back();
  return {std::move(base), std::move(api_key), model_or_default(settings.transcriptionModel, row.transcription),
          model_or_default(settings.cleanupModel, row.cleanup), model_or_default(settings.smartModel, row.smart)};
}

bool use_local_engine(const Settings& settings) {
  // Answered before the key is looked up, so choosing the offline engine never touches the
  // credential store.
  if (settings.provider == "local") return true;
  return use_local_engine(settings, get_api_key(settings.provider));
}

// A key wins over a downloaded model unless the provider is "local". False does not promise that
// the cloud can be used: with neither key nor model the result is false too, and
// speech_engine_refusal covers that case.
bool use_local_engine(const Settings& settings, std::string_view api_key) {
  if (settings.provider == "local") return true;
  if (!api_key.empty()) return false;
  return local_model_ready(settings.localModel);
}

// Keeps the reason for a failed read next to the key, so a caller can tell a keyring in trouble
// from a key that was never stored. The offline engine needs no key and gets an empty result.
ProviderKeyRead read_provider_key(const Settings& settings) {
  if (settings.provider == "local") return {};
  CredentialLookup read = lookup_api_key(settings.provider);
  return {std::move(read.value), read.trouble};
}

// Nullopt means that dictation can go ahead; otherwise the text tells the user what to do.
std::optional<std::string_view> speech_engine_refusal(const Settings& settings) {
  return speech_engine_refusal(settings, read_provider_key(settings));
}

// The read must belong to the provider in these settings, since the key is not looked up again
// here.
std::optional<std::string_view> speech_engine_refusal(const Settings& settings, const ProviderKeyRead& read) {
  if (settings.provider == "local") {
    if (local_model_ready(settings.localModel)) return std::nullopt;
    return "Download the offline model in Settings first (one time)";
  }
  // One read serves both questions: the engine choice and the config's key are the same key.
  const std::string key = read.key.value_or("");
  // With an empty key, use_local_engine is false only when no offline model is ready. A downloaded
  // model therefore lets dictation run even while the keyring is locked.
  if (!use_local_engine(settings, key) && key.empty()) {
    // A key the keyring keeps but cannot give is no missing engine.
    if (auto trouble = keyring_trouble_text(read.trouble)) return trouble;
    return "Choose a speech engine in Settings: offline, or a free Groq key";
  }
  return std::nullopt;
}

// Without trouble the result is nullopt, and speech_engine_refusal falls back to its general
// advice. The views point at literals, so they stay valid for the caller.
std::optional<std::string_view> keyring_trouble_text(CredentialTrouble trouble) {
  switch (trouble) {
    case CredentialTrouble::none: break;
    case CredentialTrouble::locked: return "Unlock your keyring: your API key is kept there";
    case CredentialTrouble::unreachable: return "Your keyring isn't answering, so your API key can't be read";
  }
  return std::nullopt;
}

// Rejected keys and rate limits get advice instead of the service's own text. Other statuses show
// the code and the start of the body; a bad reply uses the sentence at the end.
std::string api_error_message(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::MissingKey: return "Add an API key in Settings";
    case ApiError::Kind::Status:
      if (error.status == 401) return "Your API key was rejected. Check it in Settings";
      if (error.status == 429) return "Rate limit reached. Try again in a moment";
      return "The speech service returned an error (" + std::to_string(error.status) +
             "): " + std::string(take_chars(error.text, kStatusBodyChars));
    case ApiError::Kind::Network: return "No connection: " + error.text;
    case ApiError::Kind::BadReply: break;
  }
  return "Unexpected reply from the speech service";
}

// Makes up to three attempts. Network failures and statuses from 500 up are retried; every other
// unsuccessful status, 429 included, is returned at once. A stop during a wait returns the failure
// that led to it.
Task<ApiResult<nlohmann::json>> transcribe_cloud(ProviderConfig config, std::vector<float> samples,
                                                 std::string language, std::vector<std::string> dictionary,
                                                 bool timestamps, CloudHooks hooks) {
  if (config.api_key.empty()) co_return ApiError::missing_key();
  const std::string prompt = transcription_prompt(language, dictionary);
  const std::string url = config.base_url + "/audio/transcriptions";
  // Built once; each attempt sends it and hands it back for the next.
  std::vector<FormPart> form = transcription_form(config, encode_wav_text(samples), language, prompt, timestamps);
  // Holds the latest failure that may be retried, to be returned if no later attempt settles the
  // call.
  ApiError pending = ApiError::bad_reply();
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The wait grows with each attempt: 400 ms after the first failure, 800 ms after the second.
    const auto backoff = std::chrono::milliseconds(400 * (attempt + 1));
    auto sent = co_await post_form_off_task(url, config.api_key, std::move(form), hooks.stop);
    // The form was moved into the request, so it must come back before any path that continues the
    // loop. The next attempt would otherwise be sent without the recording.
    form = std::move(sent.form);
    const HttpResult& result = sent.result;
    if (!result.ok()) {
      pending = ApiError::network(result.error);
      if (!co_await wait_between_attempts(hooks, backoff)) co_return pending;
      continue;
    }
    const int status = result.response->status;
    if (is_success(status)) {
      auto value = parse_json(result.response->body);
      // A successful status with a body that is not JSON ends the call; it is not retried.
      if (!value) co_return ApiError::bad_reply();
      co_return std::move(*value);
    }
    auto error = ApiError::http_status(static_cast<std::uint16_t>(status), body_text(result));
    // A 503 on attempt 0 or 1 leads to a wait and another try; on attempt 2 it is returned without
    // waiting.
    if (status < 500 || attempt == 2) co_return error;
    pending = std::move(error);
    if (!co_await wait_between_attempts(hooks, backoff)) co_return pending;
  }
  co_return pending;
}

// Only the text is required. A missing or non-numeric start becomes 0 and a missing end takes the
// start, so " hi " with a start of 1.5 gives "hi" from 1.5 to 1.5.
std::optional<CloudSegment> parse_segment(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto text = value.find("text");
  if (text == value.end() || !text->is_string()) return std::nullopt;
  auto trimmed = trim(text->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  auto start_it = value.find("start");
  double start = start_it != value.end() && start_it->is_number() ? start_it->get<double>() : 0.0;
  auto end_it = value.find("end");
  double end = end_it != value.end() && end_it->is_number() ? end_it->get<double>() : start;
  return CloudSegment{std::string(trimmed), start, end};
}

// Elements without usable text are dropped; the rest keep their order.
std::vector<CloudSegment> collect_segments(const nlohmann::json& array) {
  std::vector<CloudSegment> segments;
  for (const auto& element : array)
    if (auto segment = parse_segment(element)) segments.push_back(std::move(*segment));
  return segments;
}

// Words without a numeric start are skipped, so a position in this list need not match the
// position in the service's word list.
std::vector<double> collect_word_starts(const nlohmann::json& array) {
  std::vector<double> starts;
  for (const auto& element : array) {
    if (!element.is_object()) continue;
    auto start = element.find("start");
    if (start != element.end() && start->is_number()) starts.push_back(start->get<double>());
  }
  return starts;
}

// Asks transcribe_cloud for timestamps and reads the reply leniently: a missing or malformed list
// is left empty rather than treated as an error, and so is a reply that is no object.
Task<ApiResult<CloudTranscript>> transcribe_cloud_segments(std::vector<float> samples, ProviderConfig config,
                                                           std::string language, std::vector<std::string> dictionary,
                                                           CloudHooks hooks) {
  auto reply = co_await transcribe_cloud(std::move(config), std::move(samples), std::move(language),
                                         std::move(dictionary), true, std::move(hooks));
  if (!reply.ok()) co_return reply.error();
  const auto& value = reply.value();
  CloudTranscript out;
  if (value.is_object()) {
    if (auto it = value.find("segments"); it != value.end() && it->is_array()) out.segments = collect_segments(*it);
    if (auto it = value.find("words"); it != value.end() && it->is_array()) out.word_starts = collect_word_starts(*it);
    // Without a usable segment, the whole text becomes one segment from 0 to 0, so the words are
    // kept even though their timing is unknown.
    if (out.segments.empty()) {
      auto text = value.find("text");
      if (text != value.end() && text->is_string()) {
        auto trimmed = trim(text->get_ref<const std::string&>());
        if (!trimmed.empty()) out.segments.push_back({std::string(trimmed), 0.0, 0.0});
      }
    }
  }
  co_return out;
}

// Goes by the address, not by the provider setting, so a custom base URL on Groq's host is treated
// as Groq too.
bool is_groq_host(std::string_view base_url) {
  static const std::optional<std::string> groq = url_host(build::groq_host);
  auto host = url_host(base_url);
  // Groq's own host has to be present: two addresses that both failed to parse would otherwise
  // compare equal.
  return groq && host == groq;
}

// Leaves out the requested model, which is already first in the list, so no model is tried twice.
void groq_fallback_models(std::vector<std::string>& candidates, std::string_view requested) {
  for (auto model : kGroqFallbacks)
    if (model != requested) candidates.emplace_back(model);
}

// Sends at most one request per candidate. Only a 429 moves on to the next; a network failure,
// another status or an unusable reply ends the call at once.
Task<ApiResult<std::string>> chat_complete(ProviderConfig config, std::string model, std::string system,
                                           std::string user, double temperature, CloudHooks hooks) {
  if (config.api_key.empty()) co_return ApiError::missing_key();
  const bool groq = is_groq_host(config.base_url);
  // On Groq, a request for "openai/gpt-oss-120b" gives two candidates, and a model outside the
  // fallback list gives three. Elsewhere the requested model is the only one.
  std::vector<std::string> candidates{model};
  if (groq) groq_fallback_models(candidates, model);

  ApiError pending = ApiError::bad_reply();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& candidate = candidates[i];
    const bool last = i + 1 == candidates.size();
    // The last candidate is tried even while it cools down, so at least one request is sent and
    // the caller gets a real answer or error.
    if (!last && model_cooldowns().cooling(candidate, now(hooks))) continue;
    auto result = co_await post_json_off_task(config.base_url + "/chat/completions", config.api_key,
                                              chat_body(candidate, system, user, temperature, groq), hooks.stop);
    if (!result.ok()) co_return ApiError::network(result.error);
    const int status = result.response->status;
    if (status == 429) {
      // The time is read again here, because the request may have taken long since the check
      // above.
      model_cooldowns().start(candidate, now(hooks));
      pending = ApiError::http_status(429, body_text(result));
      continue;
    }
    if (!is_success(status)) co_return ApiError::http_status(static_cast<std::uint16_t>(status), body_text(result));
    auto value = parse_json(result.response->body);
    if (!value) co_return ApiError::bad_reply();
    auto content = reply_content(*value);
    if (!content) co_return ApiError::bad_reply();
    co_return strip_think_tags(*content);
  }
  // Reached when the last candidate was rate-limited too; the error carries that candidate's
  // reply.
  co_return pending;
}

// Not a coroutine itself: it passes its arguments on and returns the inner task. Without a given
// config, the key is read from the credential store when that task runs.
Task<ApiResult<std::string>> run_voice_instruction(std::string instruction, std::string app_name, Settings settings,
                                                   std::optional<std::string> selection, CloudHooks hooks) {
  return run_voice_instruction(std::move(instruction), std::move(app_name), std::move(settings), std::move(selection),
                               std::nullopt, std::move(hooks));
}

Task<ApiResult<std::string>> run_voice_instruction(std::string instruction, std::string app_name, Settings settings,
                                                   std::optional<std::string> selection,
                                                   std::optional<ProviderConfig> given, CloudHooks hooks) {
  // A selection of blanks counts as none, and the instruction then asks for new text. A real
  // selection is sent untrimmed, with its surrounding white space.
  const bool editing = selection && !trim(*selection).empty();
  std::string system(editing ? kEditingPrompt : kWritingPrompt);
  std::string user = editing ? "Instruction: " + instruction + "\n\nSelected text:\n" + *selection : instruction;
  if (!app_name.empty()) user += "\nThe result goes into " + app_name + "; format it appropriately for that app.";
  if (!settings.dictionary.empty())
    user += "\nSpell these names and terms exactly: " + join_first(settings.dictionary, 60, ", ");

  ProviderConfig config = given ? std::move(*given) : provider_config(settings);
  // Copied before the call, because the config is moved in the same argument list and the order in
  // which arguments are evaluated is not fixed.
  std::string model = config.smart_model;
  auto reply = co_await chat_complete(std::move(config), std::move(model), std::move(system), std::move(user), 0.4,
                                      std::move(hooks));
  if (!reply.ok()) co_return reply.error();
  co_return unwrap_fence(reply.value());
}

}  // namespace quintava
