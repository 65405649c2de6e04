#include "shell/speech_commands.h"

#include "records/credentials.h"
#include "records/keyring_lane.h"
#include "records/settings_file.h"
#include "speech/api.h"
#include "speech/audio.h"
#include "speech/cleanup_road.h"
#include "speech/download.h"
#include "speech/local.h"

namespace quintava {
namespace {

Settings settings_copy(const AppState& state) {
  return state.settings->with([](const Settings& shared) { return clone_settings(shared); });
}

}  // namespace

Task<Answer> devices() {
  auto list = [] { return input_device_names(); };
  co_return Answer(co_await run_blocking(std::move(list)));
}

Answer models() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& info : list_local_models()) list.push_back(nlohmann::json(model_info_json(info)));
  return list;
}

Task<Answer> download_model_command(AppHandle, std::string id) {
  auto download = [id = std::move(id)] { return download_model(id); };
  auto error = co_await run_blocking(std::move(download));
  co_return done_or(error);
}

Task<Answer> test_key(AppState state) {
  // One copy serves both the provider and the reply text; the credential store is read outside the
  // lock, on its lane.
  const Settings copy = settings_copy(state);
  auto lookup = [provider = copy.provider] { return lookup_api_key(provider); };
  CredentialLookup read = co_await run_on_keyring_lane(std::move(lookup));
  // A key the keyring keeps but cannot give is no missing key.
  if (read.value.empty())
    if (auto trouble = keyring_trouble_text(read.trouble)) co_return Rejection{std::string(*trouble)};
  ProviderConfig config = provider_config(copy, std::move(read.value));
  std::string model = config.cleanup_model;
  std::string system = "Reply with the single word: ok";
  std::string user = "ok";
  auto reply = co_await chat_complete(std::move(config), std::move(model), std::move(system), std::move(user), 0.0);
  if (!reply.ok()) co_return Rejection{api_error_message(reply.error())};
  co_return "Key works (" + copy.provider + ")";
}

Task<Answer> try_cleanup(AppState state, std::string text) {
  // Named before the co_await: g++ 12 destroys an aggregate made inside one twice.
  ForegroundApp no_app;
  Settings copy = settings_copy(state);
  auto cleaned = co_await clean_up_text(std::move(text), std::move(no_app), std::move(copy));
  co_return cleaned.text;
}

}  // namespace quintava
