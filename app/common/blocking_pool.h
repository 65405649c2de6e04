#pragma once
// A fixed set of threads for blocking jobs (disks, devices, networks). Jobs start in the order
// posted. A job wakes the thread that became idle last: its stack and its allocator's memory are
// the most likely to be still in the caches and mapped, where waking the thread idle the longest
// would rotate every job through all the threads, each time the coldest one. A pool may also bound
// the jobs that wait for its threads (try_post), so that a service that stops answering holds a
// known number of its jobs and no more.
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quintava {

class BlockingPool {
 public:
  // Starts `threads` threads (at least one), with every signal blocked: the process's signals go
  // to its other threads.
  explicit BlockingPool(std::size_t threads);
  // Lets the running jobs end, drops the jobs not started and joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` (a callable without arguments, which may own what it uses) on a pool thread. The
  // job is destroyed on that thread once it has run. A job must not throw.
  template <class F>
  void post(F job) {
    submit(std::make_unique<JobOf<F>>(std::move(job)));
  }

  // Posts `job` like post, unless as many jobs as `waiting` already wait for a thread with every
  // thread busy; then `job` is left to the caller as it was. Whether it was posted.
  template <class F>
  bool try_post(F& job, std::size_t waiting) {
    std::unique_lock guard(lock_);
    // Jobs beyond the threads that are idle or woken for a job wait.
    if (jobs_.size() >= idle_.size() + waking_ + waiting) return false;
    jobs_.push_back(std::make_unique<JobOf<F>>(std::move(job)));
    wake_one(guard);
    return true;
  }

  std::size_t threads() const { return workers_.size(); }
  // How many threads wait for a job.
  std::size_t idle() const;
  // Whether the calling thread is one of this pool's.
  bool runs_here() const { return current_pool() == this; }

 private:
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct JobOf final : Job {
    explicit JobOf(F f) : work(std::move(f)) {}
    void run() override { work(); }
    F work;
  };
  struct Worker {
    std::condition_variable wake;
    bool woken = false;
    bool for_job = false;  // woken by a job, counted in waking_
    std::thread thread;
  };

  void submit(std::unique_ptr<Job> job);
  // Wakes the thread that became idle last, if one is idle; unlocks `guard`.
  void wake_one(std::unique_lock<std::mutex>& guard);
  void work(Worker& self);
  static const BlockingPool*& current_pool() {
    thread_local const BlockingPool* pool = nullptr;
    return pool;
  }

  mutable std::mutex lock_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::vector<Worker*> idle_;  // the last became idle last
  std::size_t waking_ = 0;     // threads woken for a job that have not yet looked for it
  bool stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

inline BlockingPool::BlockingPool(std::size_t threads) {
  // New threads take the creating thread's signal mask: block every signal while they start.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  workers_.reserve(std::max<std::size_t>(threads, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    auto& worker = *workers_.emplace_back(std::make_unique<Worker>());
    worker.thread = std::thread([this, &worker] { work(worker); });
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

inline BlockingPool::~BlockingPool() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    for (auto& worker : workers_) {
      worker->woken = true;
      worker->wake.notify_one();
    }
  }
  for (auto& worker : workers_) worker->thread.join();
}

inline std::size_t BlockingPool::idle() const {
  std::lock_guard guard(lock_);
  return idle_.size();
}

inline void BlockingPool::submit(std::unique_ptr<Job> job) {
  std::unique_lock guard(lock_);
  jobs_.push_back(std::move(job));
  wake_one(guard);
}

inline void BlockingPool::wake_one(std::unique_lock<std::mutex>& guard) {
  if (idle_.empty()) return;  // a busy thread takes the job when its own ends
  Worker* worker = idle_.back();
  idle_.pop_back();
  worker->woken = true;
  worker->for_job = true;
  ++waking_;
  guard.unlock();
  worker->wake.notify_one();
}

inline void BlockingPool::work(Worker& self) {
  current_pool() = this;
  std::unique_lock guard(lock_);
  for (;;) {
    while (jobs_.empty() && !stopping_) {
      self.woken = false;
      idle_.push_back(&self);
      self.wake.wait(guard, [&] { return self.woken; });
      if (self.for_job) {
        self.for_job = false;
        --waking_;
      }
      // Woken by a job that another thread may have taken meanwhile: then this one waits again.
    }
    if (stopping_) return;
    std::unique_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    guard.unlock();
    job->run();
    job.reset();
    guard.lock();
  }
}

}  // namespace quintava
