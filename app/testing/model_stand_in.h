#pragma once
// Makes an offline model count as downloaded without being one: a sparse file of the least size a
// present model has, where the model lies. It cannot be loaded; tests that transcribe put an
// engine or a loaded model of their own behind it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "speech/local.h"

namespace quintava::testing {

inline void place_model_stand_in(std::string_view id) {
  const auto path = local_model_path(id);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).put('\0');
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(local_model_min_bytes(id)) + 1);
}

}  // namespace quintava::testing
