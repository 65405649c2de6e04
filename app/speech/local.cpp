// The model table, the model files, the transcription prompt, the caption filter and the
// readiness check of the model files (the decoding lives in local_whisper.cpp).
#include "speech/local.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "records/data_dir.h"
#include "text/re.h"
#include "text/regional.h"
#include "base/unicode.h"

namespace quintava {
namespace {

// local_model_row picks rows by position, so the order is fixed: index 0 is the fallback, index 1
// is "turbo". The size also sets the smallest accepted file and the progress total when the server
// announces no length.
constexpr std::array<LocalModel, 2> model_table{{
    {"small", "Small: quick on any PC", "ggml-small-q5_1.bin", 190},
    {"turbo", "Large turbo: most accurate, needs a fast PC", "ggml-large-v3-turbo-q5_0.bin", 574},
}};

constexpr std::size_t prompt_dictionary_entries = 40;

// Phrases that speech models write on silence, removed in this order.
constexpr std::array<std::string_view, 5> hallucination_patterns{
    R"((?i)\bthanks? (?:you )?for watching[.!]?)",
    R"((?i)\bplease (?:like and )?subscribe[^.!?]*[.!?]?)",
    R"((?i)subtitles? (?:by|created by)[^.!?]*[.!?]?)",
    R"((?i)\bamara\.org[^.!?]*[.!?]?)",
    R"((?i)transcribed by[^.!?]*[.!?]?)",
};

}  // namespace

std::span<const LocalModel> local_models() { return model_table; }

const LocalModel& local_model_row(std::string_view id) {
  return id == "turbo" ? model_table[1] : model_table[0];
}

nlohmann::ordered_json model_info_json(const ModelInfo& info) {
  nlohmann::ordered_json j;
  j["id"] = info.id;
  j["label"] = info.label;
  j["sizeMb"] = info.size_mb;
  j["downloaded"] = info.downloaded;
  return j;
}

std::filesystem::path models_dir() {
  // Without a project folder the path is relative and so depends on the working directory.
  if (auto project = project_folder()) return *project / "data" / "models";
  return "models";
}

std::filesystem::path local_model_path(std::string_view id) {
  return models_dir() / local_model_row(id).file_name;
}

double local_model_min_bytes(std::string_view id) {
  // For "small" this is 190 * 1,000,000 * 0.97 = 184,300,000 bytes. The download check uses the
  // same limit, so a file it accepts also counts as ready.
  return static_cast<double>(local_model_row(id).size_mb) * 1'000'000.0 * 0.97;
}

bool local_model_ready(std::string_view id) {
  std::error_code ec;
  const auto path = local_model_path(id);
  // The error_code overloads turn a missing or unreadable path into false instead of an exception.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const auto size = std::filesystem::file_size(path, ec);
  // The file can vanish between the two calls, and then the size is meaningless.
  if (ec) return false;
  return static_cast<double>(size) >= local_model_min_bytes(id);
}

std::vector<ModelInfo> list_local_models() {
  std::vector<ModelInfo> list;
  for (const auto& row : model_table)
    list.push_back({std::string(row.id), std::string(row.label), row.size_mb, local_model_ready(row.id)});
  return list;
}

std::string transcription_prompt(std::string_view language, const std::vector<std::string>& dictionary) {
  std::string entries;
  const std::size_t count = std::min(dictionary.size(), prompt_dictionary_entries);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) entries += ", ";
    entries += dictionary[i];
  }
  const std::string sentence(indic_prompt_sentence(language).value_or(std::string_view()));
  if (sentence.empty()) return entries;
  if (entries.empty()) return sentence;
  // With sentence S and the entries "Grafana" and "Kubernetes" the prompt is "S Grafana,
  // Kubernetes".
  return sentence + " " + entries;
}

std::string strip_hallucinations(std::string_view text) {
  std::string out(text);
  // Each pattern works on what the previous one left: "Thanks for watching! Please subscribe."
  // loses its first sentence, then its second, and the trim leaves an empty string.
  for (const auto pattern : hallucination_patterns) out = replace_all(out, pattern, "", false);
  return std::string(trim(out));
}

}  // namespace quintava
