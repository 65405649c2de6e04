#pragma once
// Which applications of the user have used the microphone while the system kept count, each by its
// executable, with the times it last started and stopped; and word when that may have changed.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quintava::platform {

// A moment of a use, in microseconds of the system's clock (which reaches back centuries).
using UseTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// One application that has used the microphone.
struct MicrophoneUse {
  // The application as the desktop names it: the path of its executable in the desktop's own form,
  // else the executable's or the application's name.
  std::string executable;
  UseTime last_start;
  std::optional<UseTime> last_stop;  // nothing while it uses it
};

class MicrophoneUsers {
 public:
  virtual ~MicrophoneUsers() = default;
  // The applications, in the system's order; empty when the system cannot tell.
  virtual std::vector<MicrophoneUse> microphone_users() = 0;
  // Calls `changed` (on the thread that saw the change, with none of the service's locks held) each
  // time the applications or their times may have changed; it replaces the one given before, and
  // null stops the calls. False when this service cannot tell: its users then look again from time
  // to time.
  virtual bool notify_changes(std::function<void()> changed) = 0;
};

}  // namespace quintava::platform
