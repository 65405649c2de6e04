#pragma once
// The wake of a service thread that waits in poll() on its X connection: an eventfd that other
// threads signal (a job, the end) and the thread drains when it wakes. A signal given before the
// thread waits is kept until it does.
namespace quintava::platform::lnx {

class ThreadWake {
 public:
  ThreadWake();
  ~ThreadWake();
  ThreadWake(const ThreadWake&) = delete;
  ThreadWake& operator=(const ThreadWake&) = delete;

  // The descriptor the thread polls for POLLIN.
  int fd() const { return fd_; }
  // Wakes the thread from any thread.
  void signal();
  // Takes the signals the thread woke for, on the thread.
  void drain();

 private:
  int fd_ = -1;
};

}  // namespace quintava::platform::lnx
