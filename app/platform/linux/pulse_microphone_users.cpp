/*
 * Keeps the log of who records, by reading the recordings anew after each relevant change. Server
 * events only set dirty_ and a time in changed(); the thread in watch() does the slow asking and
 * passes the result to observe(), which updates the log and calls the registered callback.
 */
#include "platform/linux/pulse_microphone_users.h"

#include "platform/linux/recording_applications.h"

namespace quintava::platform::lnx {

namespace {

UseTime now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

}  // namespace

PulseMicrophoneUsers::PulseMicrophoneUsers() : PulseMicrophoneUsers(std::make_shared<PulseServer>()) {}

PulseMicrophoneUsers::PulseMicrophoneUsers(std::shared_ptr<PulseServer> server)
    : server_(std::move(server)), changed_at_(now()) {
  // Sinks and defaults do not affect who records. Every other change does, including the server's
  // coming and going.
  following_ = server_->follow([this](ServerChange change) {
    if (change != ServerChange::sinks && change != ServerChange::defaults) changed();
  });
  thread_ = std::thread([this] { watch(); });
}

PulseMicrophoneUsers::~PulseMicrophoneUsers() {
  following_.reset();  // no change reaches this store after
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::vector<MicrophoneUse> PulseMicrophoneUsers::microphone_users() { return log_.uses(); }

bool PulseMicrophoneUsers::notify_changes(std::function<void()> changed) {
  std::lock_guard guard(lock_);
  notify_ = std::move(changed);
  return true;
}

void PulseMicrophoneUsers::observe(const std::set<std::string>& recording, UseTime at) {
  // The callback is copied and run without lock_, so it may itself call notify_changes.
  if (!log_.observe(recording, at)) return;
  std::function<void()> notify;
  {
    std::lock_guard guard(lock_);
    notify = notify_;
  }
  if (notify) notify();
}

void PulseMicrophoneUsers::changed() {
  {
    std::lock_guard guard(lock_);
    // The first unread change sets the time: changes at 10.0 s and 10.3 s, read together, are
    // noted at 10.0 s.
    if (!dirty_) changed_at_ = now();
    dirty_ = true;
  }
  wake_.notify_all();
}

void PulseMicrophoneUsers::watch() {
  for (;;) {
    UseTime at;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || dirty_; });
      if (stopping_) return;
      // Cleared before the server is asked, so a change during the reading causes another one.
      dirty_ = false;
      at = changed_at_;
    }
    // Nothing records on a server that does not answer (or stopped answering).
    std::set<std::string> recording;
    auto usable = server_->connection();
    if (auto* connection = std::get_if<std::shared_ptr<PulseConnection>>(&usable)) {
      auto answer = applications_recording(**connection, deadline_in(server_patience));
      if (auto* found = std::get_if<std::set<std::string>>(&answer)) recording = std::move(*found);
    }
    observe(recording, at);
  }
}

}  // namespace quintava::platform::lnx
