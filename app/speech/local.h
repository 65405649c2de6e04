#pragma once
// Offline speech: the table of downloadable whisper.cpp models, where their files lie, whether the
// chosen one is present, the offline transcription with one cached model context, and the filter
// of caption phrases that speech models produce on silence.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quintava {

struct Settings;

// One row of the built-in model table.
struct LocalModel {
  std::string_view id;
  std::string_view label;
  std::string_view file_name;
  std::uint32_t size_mb;  // nominal size in units of 10^6 bytes
};

// The table, in order: "small", then "turbo".
std::span<const LocalModel> local_models();

// The row of an id; any text other than "small" and "turbo" gives the "small" row.
const LocalModel& local_model_row(std::string_view id);

// One model as the settings page sees it.
struct ModelInfo {
  std::string id;
  std::string label;
  std::uint32_t size_mb = 0;
  bool downloaded = false;
};

// {"id", "label", "sizeMb", "downloaded"} in this order.
nlohmann::ordered_json model_info_json(const ModelInfo& info);

// The folder of the model files (not created here).
std::filesystem::path models_dir();

// The models folder joined with the file name of the id's row.
std::filesystem::path local_model_path(std::string_view id);

// The fewest bytes a present model file has: 97% of the row's nominal size.
double local_model_min_bytes(std::string_view id);

// True when the id's file exists and holds at least 97 % of the nominal size.
bool local_model_ready(std::string_view id);

// One entry per table row, in table order.
std::vector<ModelInfo> list_local_models();

// The prompt that biases a speech model towards the user's words: the Indic sample sentence of the
// language and the first 40 dictionary entries joined with ", "; empty when both are empty.
std::string transcription_prompt(std::string_view language, const std::vector<std::string>& dictionary);

// Removes the caption and credit phrases that speech models produce on silence, then trims.
std::string strip_hallucinations(std::string_view text);

// The result of an offline transcription.
struct OfflineTranscript {
  std::string text;
  std::optional<std::string> language;  // the code whisper.cpp decoded in ("en"), when it has one
};

struct OfflineResult {
  std::optional<OfflineTranscript> transcript;
  std::string error;  // the user text when there is no transcript

  bool ok() const { return transcript.has_value(); }
};

// Transcribes mono 16 kHz samples with the model that `localModel` names (the text is also the key
// of the cached context), in the `language` setting, with the prompt from the `dictionary`.
// Blocks for the whole decoding, so callers run it on a blocking worker thread. Transcriptions of
// the process run one at a time.
OfflineResult transcribe_local(std::span<const float> samples, const Settings& settings);

// The same work with an explicit model file, cached under `key`: what transcribe_local does once
// the file has passed the size check. `threads` of 0 means decoder_thread_count().
OfflineResult transcribe_model_file(const std::filesystem::path& path, std::string_view key,
                                    std::span<const float> samples, std::string_view language,
                                    const std::vector<std::string>& dictionary, int threads = 0);

// The language whisper.cpp is asked for: the setting trimmed, "auto" when nothing is left.
std::string decoding_language(std::string_view language_setting);

// Drops the cached model context; waits while a transcription holds the cache.
void clear_local_model_cache();

// The process-wide lock of the cached model context. Each transcription holds it for its whole run.
std::mutex& local_model_lock();

}  // namespace quintava
