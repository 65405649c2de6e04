#include "speech/processor_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quintava {
namespace {

// The instruction sets ggml names, and whether this processor (with its operating system) has them.
struct Feature {
  const char* ggml_name;
  bool here;
};

std::vector<Feature> processor_features() {
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512bw");
  return {
      {"SSE3", __builtin_cpu_supports("sse3") != 0},
      {"SSSE3", __builtin_cpu_supports("ssse3") != 0},
      {"AVX", __builtin_cpu_supports("avx") != 0},
      {"AVX2", __builtin_cpu_supports("avx2") != 0},
      {"FMA", __builtin_cpu_supports("fma") != 0},
      {"F16C", __builtin_cpu_supports("f16c") != 0},
      {"BMI2", __builtin_cpu_supports("bmi2") != 0},
      {"AVX_VNNI", __builtin_cpu_supports("avxvnni") != 0},
      {"AVX512", avx512},
      {"AVX512_VBMI", __builtin_cpu_supports("avx512vbmi") != 0},
      {"AVX512_VNNI", __builtin_cpu_supports("avx512vnni") != 0},
      {"AVX512_BF16", __builtin_cpu_supports("avx512bf16") != 0},
      {"AMX_INT8", __builtin_cpu_supports("amx-int8") != 0},
  };
}

bool has(const std::vector<Feature>& features, const std::string& name) {
  return std::any_of(features.begin(), features.end(), [&](const Feature& f) { return f.ggml_name == name && f.here; });
}

// The backend uses no instruction this processor lacks (that would end the program with an illegal
// instruction), and of the families the builds cover, the widest one the processor has.
TEST(ProcessorBackend, TheChosenBuildMatchesTheProcessor) {
  const auto loaded = processor_backend();
  ASSERT_TRUE(std::holds_alternative<ProcessorBackend>(loaded)) << std::get<std::string>(loaded);
  const ProcessorBackend& backend = std::get<ProcessorBackend>(loaded);
  const auto here = processor_features();
  const auto& used = backend.features;
  auto uses = [&](const std::string& name) { return std::find(used.begin(), used.end(), name) != used.end(); };
  if (std::none_of(here.begin(), here.end(), [](const Feature& f) { return f.here; }))
    GTEST_SKIP() << "not an x86 processor";
  for (const auto& feature : here) {
    if (uses(feature.ggml_name)) {
      EXPECT_TRUE(feature.here) << backend.variant << " uses " << feature.ggml_name << ", which this processor lacks";
    }
  }
  if (backend.variant == "built in") return;  // one build for every processor: nothing was chosen

  // Each family of builds the processor has, and what the chosen build must then use.
  const std::vector<std::pair<bool, const char*>> widest = {
      {has(here, "AVX"), "AVX"},
      {has(here, "AVX2") && has(here, "FMA") && has(here, "F16C") && has(here, "BMI2"), "AVX2"},
      {has(here, "AVX512"), "AVX512"},
      {has(here, "AVX512") && has(here, "AVX512_VNNI"), "AVX512_VNNI"},
  };
  for (const auto& [present, feature] : widest) {
    if (present) {
      EXPECT_TRUE(uses(feature)) << backend.variant << " leaves " << feature << " unused";
    }
  }
  // The same answer at every call: the backend is loaded once.
  const auto again = processor_backend();
  EXPECT_EQ(std::get<ProcessorBackend>(again).variant, backend.variant);
}

}  // namespace
}  // namespace quintava
