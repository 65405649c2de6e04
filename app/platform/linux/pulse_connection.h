#pragma once
// One connection to the session's sound server (PulseAudio, or PipeWire's pulse server) with a thread
// of its own: libpulse's threaded main loop and a context on it. Every call into the library on the
// connection happens under its lock; the library's callbacks run on the loop's thread with the lock
// held. Waits are bounded: a server that stops answering gives an error, never a hang.
#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace quintava::platform::lnx {

using Deadline = std::chrono::steady_clock::time_point;

// How long a request to the server may take before it counts as unanswered.
inline constexpr std::chrono::seconds server_patience{5};

inline Deadline deadline_in(std::chrono::milliseconds patience) { return std::chrono::steady_clock::now() + patience; }

class PulseConnection {
 public:
  // Connects as the client `name`; an error text when the server does not answer by the deadline.
  // A refusal is tried again for a moment (connect_while_refused) unless `retry_refused` is false
  // (no socket is there to be busy). Never starts a server.
  static std::variant<std::unique_ptr<PulseConnection>, std::string> open(const std::string& name, Deadline deadline,
                                                                          bool retry_refused = true);

  // Disconnects and ends the loop's thread; must not run on that thread.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the connection's lock for its lifetime.
  class Lock {
   public:
    explicit Lock(PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // The context, for calls made under the lock.
  pa_context* context() const { return context_; }
  // Wakes every waiter: callbacks call it once they have stored what a waiter looks for.
  void signal();
  // Under the lock: waits until `done` holds, or the deadline passes; answers done().
  bool wait(const std::function<bool()>& done, Deadline deadline);
  // Under the lock: waits for the operation to end (it is cancelled at the deadline, after which its
  // callback never runs) and releases it. Answers whether it ended by itself; a null operation (the
  // request could not be sent) answers false.
  bool complete(pa_operation* operation, Deadline deadline);
  // Under the lock: whether the connection still works.
  bool usable() const;
  // Under the lock: the library's text for the connection's last error.
  std::string error() const;
  // Under the lock: `listener` runs on the loop's thread whenever the connection's state changes.
  void on_state_change(std::function<void()> listener);

 private:
  PulseConnection() = default;
  // One try: the connection, or an error text with the library's error code in `code`.
  static std::variant<std::unique_ptr<PulseConnection>, std::string> open_once(const std::string& name,
                                                                               Deadline deadline, int& code);
  static void state_changed(pa_context* context, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::function<void()> listener_;
};

// The library's text for the connection's error code, with what failed in front: "what: text".
std::string pulse_error(const std::string& what, pa_context* context);

// A sound server takes a burst of connections from a short queue (PulseAudio's holds five) and
// refuses the rest, as it does while it starts: a connection it refuses is tried again for this
// long (within the caller's deadline), so a busy moment is not taken for a missing server.
inline constexpr std::chrono::milliseconds refused_patience{1000};

// Runs `attempt` (which answers the library's error code, PA_OK when it connected) again while the
// server refuses it, waiting 10, 20, 40 ... ms between tries, until the refused patience or the
// deadline ends. Answers the last attempt's code.
int connect_while_refused(const std::function<int()>& attempt, Deadline deadline);

}  // namespace quintava::platform::lnx
