#pragma once
// The microphone consent store of a Linux desktop: a thread follows the sound server's recordings
// from the moment the store is made (the program's start) and notes, as they happen, when each
// application starts and stops recording from a microphone. When the server goes away every
// application counts as stopped, and the thread connects again (every 2 s) until it is back.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/consent_store.h"
#include "platform/linux/microphone_users.h"
#include "platform/linux/pulse_connection.h"

namespace quintava::platform::lnx {

class PulseConsentStore : public ConsentStore {
 public:
  PulseConsentStore();
  ~PulseConsentStore() override;
  PulseConsentStore(const PulseConsentStore&) = delete;
  PulseConsentStore& operator=(const PulseConsentStore&) = delete;

  std::unique_ptr<ConsentKey> open_microphone() override;

 private:
  void watch();
  // Follows one connection until it is lost or the store ends.
  void follow(PulseConnection& connection);
  // A change on the server at this moment: the recordings are read again.
  void changed();

  MicrophoneUsers users_;
  std::mutex lock_;  // guards what follows; never held while the connection's lock is taken
  std::condition_variable wake_;
  bool stopping_ = false;
  bool lost_ = false;              // the connection no longer works
  bool dirty_ = false;             // something changed since the recordings were last read
  std::uint64_t changed_at_ = 0;   // when, in the store's time form
  std::thread thread_;
};

}  // namespace quintava::platform::lnx
