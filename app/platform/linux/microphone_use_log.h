#pragma once
// Who has used the microphone while the program runs: each application (named by its executable)
// that records from a microphone, with the times it last started and stopped.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/microphone_users.h"

namespace quintava::platform::lnx {

class MicrophoneUseLog {
 public:
  // Notes who records from a microphone at `now`: an application that did not record before starts
  // then, one that no longer does stops then; the others keep their times. Whether anything changed.
  bool observe(const std::set<std::string>& recording, UseTime now);
  // The applications, in the order of their names.
  std::vector<MicrophoneUse> uses() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, MicrophoneUse, std::less<>> applications_;
};

}  // namespace quintava::platform::lnx
