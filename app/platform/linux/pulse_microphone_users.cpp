#include "platform/linux/pulse_microphone_users.h"

#include <pulse/subscribe.h>

#include "platform/linux/recording_applications.h"

namespace quintava::platform::lnx {

namespace {

using namespace std::chrono_literals;

constexpr auto reconnect_pause = 2s;

UseTime now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

}  // namespace

PulseMicrophoneUsers::PulseMicrophoneUsers() : thread_([this] { watch(); }) {}

PulseMicrophoneUsers::~PulseMicrophoneUsers() {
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
    if (!dirty_) changed_at_ = now();
    dirty_ = true;
  }
  wake_.notify_all();
}

void PulseMicrophoneUsers::watch() {
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
      lost_ = false;
    }
    {
      auto opened = PulseConnection::open("Quintava", deadline_in(server_patience));
      if (auto* connection = std::get_if<std::unique_ptr<PulseConnection>>(&opened)) follow(**connection);
    }
    // The connection is gone (or never came): nothing records on a server that does not answer.
    observe({}, now());
    std::unique_lock guard(lock_);
    if (wake_.wait_for(guard, reconnect_pause, [this] { return stopping_; })) return;
  }
}

void PulseMicrophoneUsers::follow(PulseConnection& connection) {
  // The connection's callbacks reach this store only while it is followed.
  struct Unhook {
    PulseConnection& connection;
    ~Unhook() {
      PulseConnection::Lock locked(connection);
      connection.on_state_change(nullptr);
      pa_context_set_subscribe_callback(connection.context(), nullptr, nullptr);
    }
  } unhook{connection};
  {
    PulseConnection::Lock locked(connection);
    connection.on_state_change([this, &connection] {
      if (connection.usable()) return;
      {
        std::lock_guard guard(lock_);
        lost_ = true;
      }
      wake_.notify_all();
    });
    pa_context_set_subscribe_callback(
        connection.context(),
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
          static_cast<PulseMicrophoneUsers*>(self)->changed();
        },
        this);
    const auto events = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                             PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CLIENT);
    if (!connection.complete(pa_context_subscribe(connection.context(), events, nullptr, nullptr),
                             deadline_in(server_patience)))
      return;
  }
  changed();  // the recordings at the start
  for (;;) {
    UseTime at;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || lost_ || dirty_; });
      if (stopping_ || lost_) break;
      dirty_ = false;
      at = changed_at_;
    }
    Answer<std::set<std::string>> recording;
    {
      PulseConnection::Lock locked(connection);
      recording = applications_recording(connection, deadline_in(server_patience));
    }
    if (!std::holds_alternative<std::set<std::string>>(recording)) break;  // the server stopped answering
    observe(std::get<std::set<std::string>>(recording), at);
  }
}

}  // namespace quintava::platform::lnx
