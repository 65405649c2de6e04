/*
 * Makes sure ggml has a CPU backend before a model is loaded and reports which one it is. If none
 * is registered yet, load scans the folder of the ggml library for CPU modules, asks each for its
 * score and registers the best one. The outcome, a backend description or an error text, is
 * computed once and kept for the process.
 */
#include "speech/processor_backend.h"

#include <dlfcn.h>
#include <ggml-backend.h>

#include <cstring>
#include <filesystem>

namespace quintava {
namespace {

namespace fs = std::filesystem;

// The lengths of prefix and suffix also cut the variant name out of the file name in load.
constexpr std::string_view kModulePrefix = "libggml-cpu-";
constexpr std::string_view kModuleSuffix = ".so";

// The folder of the ggml library the program is linked with.
fs::path library_folder() {
  Dl_info info{};
  // The address of a ggml function leads to the shared library that contains it; dladdr answers 0
  // when it finds none.
  if (dladdr(reinterpret_cast<void*>(&ggml_backend_load), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  const fs::path library = fs::canonical(info.dli_fname, ec);
  return ec ? fs::path() : library.parent_path();
}

// What ggml's module says of this processor: 0 when it cannot run here, more the more of the
// processor's instruction sets it uses. The module is let go again.
int module_score(const fs::path& module) {
  // RTLD_NOW resolves all symbols at once, so a module with unmet dependencies fails here and
  // scores 0.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return 0;
  using Score = int (*)();
  auto score = reinterpret_cast<Score>(dlsym(handle, "ggml_backend_score"));
  // The score has to be taken before dlclose, since the function lives in the module.
  const int value = score ? score() : 0;
  dlclose(handle);
  return value;
}

std::vector<std::string> used_features(ggml_backend_reg_t reg) {
  std::vector<std::string> features;
  auto get = reinterpret_cast<ggml_backend_get_features_t>(ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"));
  if (!get) return features;
  // The feature array ends with an entry whose name is null.
  for (const ggml_backend_feature* f = get(reg); f && f->name; ++f)
    if (f->value && std::strcmp(f->value, "1") == 0) features.emplace_back(f->name);
  return features;
}

std::variant<ProcessorBackend, std::string> load() {
  ProcessorBackend backend{"built in", {}};
  ggml_backend_reg_t reg = ggml_backend_reg_by_name("CPU");
  if (!reg) {
    const fs::path folder = library_folder();
    if (folder.empty()) return std::string("The offline speech engine's libraries cannot be found");
    fs::path best;
    int best_score = 0;
    std::error_code ec;
    // If the folder cannot be opened, the loop has no entries and the missing-build error below is
    // returned.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(kModulePrefix) || !name.ends_with(kModuleSuffix) || !entry.is_regular_file(ec)) continue;
      // Starting from 0 with a strict comparison leaves out modules that cannot run here; on a tie
      // the first one found stays.
      if (const int score = module_score(entry.path()); score > best_score) {
        best_score = score;
        best = entry.path();
      }
    }
    if (best.empty()) return "The offline speech engine has no build for this processor in " + folder.string();
    reg = ggml_backend_load(best.c_str());
    if (!reg) return "The offline speech engine cannot load " + best.string();
    const std::string name = best.filename().string();
    // "libggml-cpu-haswell.so" has 22 characters; minus 12 and 3 that leaves the 7 of "haswell".
    backend.variant = name.substr(kModulePrefix.size(), name.size() - kModulePrefix.size() - kModuleSuffix.size());
  }
  backend.features = used_features(reg);
  return backend;
}

}  // namespace

std::variant<ProcessorBackend, std::string> processor_backend() {
  // Initialised on the first call, with concurrent callers waiting for it. A failure is kept as
  // well, so a later call does not try again.
  static const std::variant<ProcessorBackend, std::string> loaded = load();
  return loaded;
}

}  // namespace quintava
