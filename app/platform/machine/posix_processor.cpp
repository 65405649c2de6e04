#include "platform/machine/posix_processor.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace quintava::platform {
namespace {

struct ThreadStart {
  std::string name;
  const std::function<void()>* body;
};

// The thread names itself before anything else runs on it.
void* run_body(void* arg) {
  const auto& start = *static_cast<const ThreadStart*>(arg);
  pthread_setname_np(pthread_self(), start.name.c_str());
  (*start.body)();
  return nullptr;
}

}  // namespace

std::optional<unsigned> PosixProcessor::physical_core_count() const {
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

std::optional<std::string> PosixProcessor::run_thread_and_wait(std::size_t stack_bytes, const std::string& name,
                                                               const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // Linux takes at most 15 characters for a thread name.
  ThreadStart start{name.substr(0, 15), &body};
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_body, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::strerror(rc);
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace quintava::platform
