#include "speech/cpu_cores.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace quintava {

std::optional<unsigned> physical_core_count() {
  // Each logical processor names the set of processors that share its core; distinct sets are cores.
  namespace fs = std::filesystem;
  std::set<std::string> cores;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/devices/system/cpu", ec)) {
    const auto name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream in(entry.path() / "topology" / "thread_siblings_list");
    std::string siblings;
    if (in && std::getline(in, siblings) && !siblings.empty()) cores.insert(siblings);
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<unsigned>(cores.size());
}

int decoder_thread_count() {
  unsigned n = physical_core_count().value_or(std::thread::hardware_concurrency());
  return static_cast<int>(std::clamp(n, 1u, 8u));
}

}  // namespace quintava
