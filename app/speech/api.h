#pragma once
// The cloud clients: provider resolution, speech-to-text and chat completions against
// OpenAI-compatible services, with their error texts. The calls are tasks: each HTTP transfer runs
// on the blocking pool and each wait between attempts is a timer of the task's executor, so no
// thread is held while a call waits. The waits and the clock of the chat cool-downs can be replaced.
// The tasks take their inputs by value: they start only when awaited, so they own what they read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/runtime.h"
#include "records/credentials.h"
#include "records/settings.h"

namespace quintava {

// Where cloud requests go and with which key and models.
struct ProviderConfig {
  std::string base_url;  // without a trailing "/"
  std::string api_key;   // empty when none is stored
  std::string transcription_model;
  std::string cleanup_model;
  std::string smart_model;

  bool operator==(const ProviderConfig&) const = default;
};

// A failed cloud call.
struct ApiError {
  enum class Kind {
    MissingKey,  // no key stored; nothing was sent
    Status,      // an answer outside 200-299: `status` and the body in `text`
    Network,     // no answer: the HTTP client's description in `text`
    BadReply,    // a 2xx answer that is not the expected JSON
  };
  Kind kind = Kind::BadReply;
  std::uint16_t status = 0;
  std::string text;

  static ApiError missing_key() { return {Kind::MissingKey, 0, {}}; }
  static ApiError bad_reply() { return {Kind::BadReply, 0, {}}; }
  static ApiError network(std::string description) { return {Kind::Network, 0, std::move(description)}; }
  static ApiError http_status(std::uint16_t status, std::string body) { return {Kind::Status, status, std::move(body)}; }

  bool operator==(const ApiError&) const = default;
};

// A value or the `ApiError` that stopped the call.
template <class T>
class ApiResult {
 public:
  ApiResult(T value) : state_(std::move(value)) {}
  ApiResult(ApiError error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const ApiError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ApiError> state_;
};

// What a cloud call may be given besides its inputs. Empty members take the real ones: a timer of
// the task's executor for the waits between attempts and the steady clock for the cool-downs.
struct CloudHooks {
  std::function<Task<void>(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::stop_token stop;  // a stop request abandons the call where it stands, in a transfer or a wait
};

// A timed piece of a cloud transcript: trimmed, never empty text; seconds from the recording's start.
struct CloudSegment {
  std::string text;
  double start = 0.0;
  double end = 0.0;

  bool operator==(const CloudSegment&) const = default;
};

struct CloudTranscript {
  std::vector<CloudSegment> segments;
  std::vector<double> word_starts;
};

// The base URL, key and models for the `provider` setting. Reads the credential store.
ProviderConfig provider_config(const Settings& settings);
// The same with the provider's key as already read: the credential store is not read.
ProviderConfig provider_config(const Settings& settings, std::string api_key);

// True when a dictation or meeting chunk is to be transcribed by the offline model.
bool use_local_engine(const Settings& settings);
// The same with the provider's key as already read: the credential store is not read.
bool use_local_engine(const Settings& settings, std::string_view api_key);

// The provider's key as read from the credential store: nothing for the offline provider, which
// needs none and reads nothing; empty when none is stored or the store could not give it (`trouble`
// says why).
struct ProviderKeyRead {
  std::optional<std::string> key;
  CredentialTrouble trouble = CredentialTrouble::none;
};
ProviderKeyRead read_provider_key(const Settings& settings);

// Why nothing recorded with these settings could be transcribed, the user's text: the offline
// engine is chosen but its model is not downloaded, or no engine is set up (no API key for the
// provider and no offline model), or the key cannot be read because the keyring is locked or does
// not answer. Nothing when an engine is ready. Reads the credential store once.
std::optional<std::string_view> speech_engine_refusal(const Settings& settings);
// The same with the read of `read_provider_key`: the credential store is not read.
std::optional<std::string_view> speech_engine_refusal(const Settings& settings, const ProviderKeyRead& read);

// Why the provider's key could not be read, the user's text: the keyring is locked, or does not
// answer. Nothing when the store answered.
std::optional<std::string_view> keyring_trouble_text(CredentialTrouble trouble);

// The user text of a failed call.
std::string api_error_message(const ApiError& error);

// Sends one recording (mono 16 kHz samples) to the speech-to-text endpoint and returns the parsed
// JSON reply. Connection failures and 5xx answers are retried twice.
Task<ApiResult<nlohmann::json>> transcribe_cloud(ProviderConfig config, std::vector<float> samples,
                                                 std::string language, std::vector<std::string> dictionary,
                                                 bool timestamps, CloudHooks hooks = {});

// `transcribe_cloud` with segment and word times, as timed segments and word start times.
Task<ApiResult<CloudTranscript>> transcribe_cloud_segments(std::vector<float> samples, ProviderConfig config,
                                                           std::string language, std::vector<std::string> dictionary,
                                                           CloudHooks hooks = {});

std::optional<CloudSegment> parse_segment(const nlohmann::json& value);
std::vector<CloudSegment> collect_segments(const nlohmann::json& array);
std::vector<double> collect_word_starts(const nlohmann::json& array);

// One chat completion: the reply text without reasoning blocks, trimmed. On the Groq host a model
// that is rate limited hands over to the fallback models and cools down for 60 s.
Task<ApiResult<std::string>> chat_complete(ProviderConfig config, std::string model, std::string system,
                                           std::string user, double temperature, CloudHooks hooks = {});

// True when the base URL's host is the host of the built-in Groq provider, whose chat calls have
// fallback models (so a custom base URL that points at Groq counts too).
bool is_groq_host(std::string_view base_url);

// Appends to `candidates` the Groq fallback models, in order, that differ from `requested`.
void groq_fallback_models(std::vector<std::string>& candidates, std::string_view requested);

// A spoken instruction through the smart model: edits the selection when there is one, else writes
// the text to insert at the cursor.
Task<ApiResult<std::string>> run_voice_instruction(std::string instruction, std::string app_name, Settings settings,
                                                   std::optional<std::string> selection, CloudHooks hooks = {});
// The same with the provider config when it was already read for the settings (the credential
// store is then not read again); nothing reads it as above.
Task<ApiResult<std::string>> run_voice_instruction(std::string instruction, std::string app_name, Settings settings,
                                                   std::optional<std::string> selection,
                                                   std::optional<ProviderConfig> config, CloudHooks hooks = {});

}  // namespace quintava
