#pragma once
// Who uses the microphone on a Linux desktop: a thread follows the sound server's recordings from
// the moment this is made (the program's start) and notes, as they happen, when each application
// starts and stops recording from a microphone. When the server goes away every application counts
// as stopped, and the thread connects again (every 2 s) until it is back.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/microphone_use_log.h"
#include "platform/linux/pulse_connection.h"
#include "platform/microphone_users.h"

namespace quintava::platform::lnx {

class PulseMicrophoneUsers : public MicrophoneUsers {
 public:
  PulseMicrophoneUsers();
  ~PulseMicrophoneUsers() override;
  PulseMicrophoneUsers(const PulseMicrophoneUsers&) = delete;
  PulseMicrophoneUsers& operator=(const PulseMicrophoneUsers&) = delete;

  std::vector<MicrophoneUse> microphone_users() override;
  bool notify_changes(std::function<void()> changed) override;

 private:
  void watch();
  // Follows one connection until it is lost or this ends.
  void follow(PulseConnection& connection);
  // A change on the server at this moment: the recordings are read again.
  void changed();
  // Notes who records at `at` and tells of a change.
  void observe(const std::set<std::string>& recording, UseTime at);

  MicrophoneUseLog log_;
  std::mutex lock_;  // guards what follows; never held while the connection's lock is taken
  std::condition_variable wake_;
  bool stopping_ = false;
  bool lost_ = false;     // the connection no longer works
  bool dirty_ = false;    // something changed since the recordings were last read
  UseTime changed_at_{};  // when
  std::function<void()> notify_;
  std::thread thread_;
};

}  // namespace quintava::platform::lnx
