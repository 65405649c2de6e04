#pragma once
// Who uses the microphone on a Linux desktop: a thread follows the sound server's recordings from
// the moment this is made (the program's start) and notes, as they happen, when each application
// starts and stops recording from a microphone. The server tells of each change (pulse_server);
// when it goes away every application counts as stopped, and when it comes back the recordings are
// read again.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/microphone_use_log.h"
#include "platform/linux/pulse_server.h"
#include "platform/microphone_users.h"

namespace quintava::platform::lnx {

class PulseMicrophoneUsers : public MicrophoneUsers {
 public:
  // On a server followed by this store alone, or on the program's.
  PulseMicrophoneUsers();
  explicit PulseMicrophoneUsers(std::shared_ptr<PulseServer> server);
  ~PulseMicrophoneUsers() override;
  PulseMicrophoneUsers(const PulseMicrophoneUsers&) = delete;
  PulseMicrophoneUsers& operator=(const PulseMicrophoneUsers&) = delete;

  std::vector<MicrophoneUse> microphone_users() override;
  bool notify_changes(std::function<void()> changed) override;

 private:
  void watch();
  // A change on the server at this moment: the recordings are read again.
  void changed();
  // Notes who records at `at` and tells of a change.
  void observe(const std::set<std::string>& recording, UseTime at);

  std::shared_ptr<PulseServer> server_;
  MicrophoneUseLog log_;
  std::mutex lock_;  // guards what follows; never held while the connection's lock is taken
  std::condition_variable wake_;
  bool stopping_ = false;
  bool dirty_ = true;     // something changed since the recordings were last read (or never read)
  UseTime changed_at_{};  // when
  std::function<void()> notify_;
  std::thread thread_;
  std::shared_ptr<void> following_;  // the server's changes reach changed() while this is held
};

}  // namespace quintava::platform::lnx
