#pragma once
// Who has used the microphone while the program runs: each application (named by its executable)
// that records from a microphone, with the times it last started and stopped, read through the
// consent-store interface. The tree has the consent store's shape: the microphone's key holds
// "NonPackaged", which holds one key per application with "LastUsedTimeStart" and "LastUsedTimeStop"
// (0 while it records), times in the store's form.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/consent_store.h"

namespace quintava::platform::lnx {

// A time in the consent store's form: 100-nanosecond ticks since 1 January 1601, UTC.
std::uint64_t consent_time(std::chrono::system_clock::time_point time);

// The key name of an application that is not a package, from its executable path: the path with
// its separators written "#", as the store names them ("/opt/zoom/zoom" is "#opt#zoom#zoom").
std::string executable_key_name(std::string_view path);

class MicrophoneUsers {
 public:
  // Notes who records from a microphone at `now`: an application that did not start then, one that
  // no longer does stops then; the others keep their times.
  void observe(const std::set<std::string>& recording, std::uint64_t now);
  // The microphone's key as it stands.
  std::unique_ptr<ConsentKey> microphone_key() const;

 private:
  struct Times {
    std::uint64_t start = 0;
    std::uint64_t stop = 0;
  };
  mutable std::mutex lock_;
  std::map<std::string, Times> applications_;  // in the order of their names, as the store lists keys
};

}  // namespace quintava::platform::lnx
