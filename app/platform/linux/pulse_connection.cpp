/*
 * Opens a client connection to the sound server and turns libpulse's callbacks into waits with a
 * deadline. A caller holds the lock and sleeps in wait(), which gives the lock up meanwhile; the
 * loop's thread then runs callbacks that store a result and signal, and the waiter tests its
 * condition again. Opening, and complete() for single requests, both rest on that wait.
 */
#include "platform/linux/pulse_connection.h"

#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <thread>

namespace quintava::platform::lnx {

namespace {

void wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// A deadline already past gives 0: the library's type is unsigned, so a negative rest would become
// a huge delay.
pa_usec_t microseconds_until(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<pa_usec_t>(left.count()) : 0;
}

}  // namespace

std::variant<std::unique_ptr<PulseConnection>, std::string> PulseConnection::open(const std::string& name,
                                                                                 Deadline deadline, bool retry_refused) {
  std::variant<std::unique_ptr<PulseConnection>, std::string> opened;
  // Each try overwrites `opened`, so what is returned belongs to the last try, the one whose code
  // ended the retries.
  auto attempt = [&] {
    int code = PA_OK;
    opened = open_once(name, deadline, code);
    return code;
  };
  if (retry_refused)
    connect_while_refused(attempt, deadline);
  else
    attempt();
  return opened;
}

std::variant<std::unique_ptr<PulseConnection>, std::string> PulseConnection::open_once(const std::string& name,
                                                                                      Deadline deadline, int& code) {
  // Set first, so the early returns and the timeout below carry a code that is not a refusal and
  // are not tried again.
  code = PA_ERR_UNKNOWN;
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (!connection->loop_) return std::string("the sound library cannot start its loop");
  connection->context_ = pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), name.c_str());
  if (!connection->context_) return std::string("the sound library cannot make a connection");
  // Registered before the thread starts, so no lock is needed yet. The raw pointer stays good when
  // the unique_ptr is moved out, since the object itself does not move.
  pa_context_set_state_callback(connection->context_, &PulseConnection::state_changed, connection.get());
  if (pa_threaded_mainloop_start(connection->loop_) < 0) return std::string("the sound library cannot start its thread");

  // Declared after `connection`, so an early return releases the lock before the connection's
  // destructor runs, which has to stop the loop's thread without holding it.
  Lock lock(*connection);
  pa_context* context = connection->context_;
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    code = pa_context_errno(context);
    return pulse_error("no sound server answers", context);
  }
  // Settled means ready, failed or terminated; the connecting states in between keep the wait
  // going.
  auto settled = [context] {
    const auto state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!connection->wait(settled, deadline)) return std::string("no sound server answers: no answer in time");
  if (pa_context_get_state(context) != PA_CONTEXT_READY) {
    code = pa_context_errno(context);
    return pulse_error("no sound server answers", context);
  }
  code = PA_OK;
  return connection;
}

int connect_while_refused(const std::function<int()>& attempt, Deadline deadline) {
  const auto give_up = std::min(deadline, std::chrono::steady_clock::now() + refused_patience);
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    const int code = attempt();
    // Gives up when the next pause would reach the limit. With instant refusals and a distant
    // deadline, tries fall at about 0, 10, 30, 70, 150, 310 and 630 ms; the next pause of 640
    // would pass 1000.
    if (code != PA_ERR_CONNECTIONREFUSED || std::chrono::steady_clock::now() + pause >= give_up) return code;
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

PulseConnection::~PulseConnection() {
  if (context_) {
    {
      Lock lock(*this);
      // Cleared first, so the disconnect below does not call back into an object being destroyed.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    context_ = nullptr;
  }
  if (loop_) {
    // Stopping joins the loop's thread, which may need the lock to finish; hence the inner scope
    // above.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

PulseConnection::Lock::Lock(PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

void PulseConnection::signal() { pa_threaded_mainloop_signal(loop_, 0); }

bool PulseConnection::wait(const std::function<bool()>& done, Deadline deadline) {
  // Tested before the clock, so a condition that already holds succeeds even after the deadline.
  if (done()) return true;
  if (std::chrono::steady_clock::now() >= deadline) return false;
  // A timer on the loop wakes this waiter at the deadline; the library's own wait has no limit.
  pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + microseconds_until(deadline), &wake, loop_);
  while (!done() && std::chrono::steady_clock::now() < deadline) pa_threaded_mainloop_wait(loop_);
  if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  // Asked once more, so an answer that arrives together with the deadline still counts.
  return done();
}

bool PulseConnection::complete(pa_operation* operation, Deadline deadline) {
  if (!operation) return false;
  pa_operation_set_state_callback(
      operation, [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      loop_);
  const bool ended = wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
  if (!ended) pa_operation_cancel(operation);
  // An operation can also end as cancelled, for instance when the connection is lost, and that
  // answers false. Done means only that the reply came; whether the server granted the request is
  // told to the operation's own callback.
  const bool done = ended && pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

bool PulseConnection::usable() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

std::string PulseConnection::error() const { return pa_strerror(pa_context_errno(context_)); }

void PulseConnection::on_state_change(std::function<void()> listener) { listener_ = std::move(listener); }

void PulseConnection::state_changed(pa_context*, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  // The lock is held here, so a woken waiter goes on only after the listener has returned.
  connection->signal();
  if (connection->listener_) connection->listener_();
}

std::string pulse_error(const std::string& what, pa_context* context) {
  return what + ": " + pa_strerror(pa_context_errno(context));
}

}  // namespace quintava::platform::lnx
