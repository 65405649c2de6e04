// The offline decoding with whisper.cpp: one cached model context for the process, guarded by one
// lock that each transcription holds from loading to the filtered text; a fresh decoding state
// per call.
#include <whisper.h>

#include <limits>
#include <memory>
#include <mutex>

#include "speech/cpu_cores.h"
#include "speech/processor_backend.h"
#include "speech/local.h"
#include "records/settings.h"
#include "base/unicode.h"

namespace quintava {
namespace {

struct ContextDeleter {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using ContextPtr = std::unique_ptr<whisper_context, ContextDeleter>;
using StatePtr = std::unique_ptr<whisper_state, StateDeleter>;

// The cached context and the key it was loaded for. Guarded by local_model_lock().
struct ModelCache {
  std::string key;
  ContextPtr context;
};

ModelCache& model_cache() {
  static ModelCache cache;
  return cache;
}

// whisper.cpp reports its progress and failures on standard error; the program reports failures
// through its own messages instead.
void silence_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); });
}

ContextPtr load_context(const std::filesystem::path& path) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = true;  // on the processor too it costs a fifth less than plain attention
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  return ContextPtr(whisper_init_from_file_with_params_no_state(path.c_str(), params));
}

whisper_full_params decoding_params(const std::string& language, const std::string& prompt, int threads) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.n_threads = threads > 0 ? threads : decoder_thread_count();
  p.translate = false;
  p.no_context = true;
  p.single_segment = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.suppress_blank = true;
  p.temperature = 0.0f;
  p.language = language.c_str();
  p.initial_prompt = prompt.empty() ? nullptr : prompt.c_str();
  return p;
}

// The segment texts joined as whisper.cpp gives them (each carries its own leading space);
// a segment without readable UTF-8 text is skipped.
std::string collect_segments(whisper_state* state) {
  std::string text;
  const int count = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < count; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state, i);
    if (segment == nullptr || !is_valid_utf8(segment)) continue;
    text += segment;
  }
  return text;
}

OfflineResult failure(std::string message) { return OfflineResult{std::nullopt, std::move(message)}; }

}  // namespace

std::mutex& local_model_lock() {
  static std::mutex lock;
  return lock;
}

std::string decoding_language(std::string_view language_setting) {
  const std::string_view trimmed = trim(language_setting);
  return trimmed.empty() ? std::string("auto") : std::string(trimmed);
}

OfflineResult transcribe_model_file(const std::filesystem::path& path, std::string_view key,
                                    std::span<const float> samples, std::string_view language_setting,
                                    const std::vector<std::string>& dictionary, int threads) {
  silence_library_log();
  std::lock_guard guard(local_model_lock());
  ModelCache& cache = model_cache();

  if (!cache.context || cache.key != key) {
    const auto backend = processor_backend();
    if (const auto* error = std::get_if<std::string>(&backend)) return failure("Couldn't load the model: " + *error);
    ContextPtr loaded = load_context(path);
    if (!loaded) return failure("Couldn't load the model: Failed to create a new whisper context.");
    cache.context = std::move(loaded);  // the previous context is released here
    cache.key = std::string(key);
  }

  StatePtr state(whisper_init_state(cache.context.get()));
  if (!state) return failure("Creating a state pointer failed.");

  if (samples.empty()) return failure("Recognition failed: Input sample buffer was empty.");
  if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return failure("Recognition failed: the recording is too long");

  const std::string language = decoding_language(language_setting);
  const std::string prompt = transcription_prompt(language == "auto" ? std::string_view() : language, dictionary);
  const whisper_full_params params = decoding_params(language, prompt, threads);
  const int code = whisper_full_with_state(cache.context.get(), state.get(), params, samples.data(),
                                           static_cast<int>(samples.size()));
  if (code != 0) return failure("Recognition failed: whisper_full returned error code " + std::to_string(code));

  OfflineTranscript transcript;
  transcript.text = strip_hallucinations(trim(collect_segments(state.get())));
  if (const char* code_text = whisper_lang_str(whisper_full_lang_id_from_state(state.get())))
    transcript.language = code_text;
  return OfflineResult{std::move(transcript), {}};
}

OfflineResult transcribe_local(std::span<const float> samples, const Settings& settings) {
  if (!local_model_ready(settings.localModel))
    return OfflineResult{std::nullopt, "Download the offline model in Settings first"};
  return transcribe_model_file(local_model_path(settings.localModel), settings.localModel, samples,
                               settings.language, settings.dictionary);
}

void clear_local_model_cache() {
  std::lock_guard guard(local_model_lock());
  ModelCache& cache = model_cache();
  cache.context.reset();
  cache.key.clear();
}

}  // namespace quintava
