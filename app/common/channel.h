#pragma once
// An unbounded, ordered channel between threads: any number of senders, one receiver. A send
// never blocks; it fails only when the receiver is gone. The receiver sees every message in the
// order it was sent, and the end of the channel once every sender is gone.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quintava {

namespace channel_detail {
template <class T>
struct Core {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues a message; false when the receiver is gone (the message is dropped).
  bool send(T message) const {
    if (!core_) return false;
    std::lock_guard guard(core_->lock);
    if (!core_->receiver_alive) return false;
    core_->queue.push_back(std::move(message));
    core_->ready.notify_one();
    return true;
  }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard guard(core_->lock);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    std::lock_guard guard(core_->lock);
    if (--core_->senders == 0) core_->ready.notify_all();
  }

  std::shared_ptr<channel_detail::Core<T>> core_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!core_) return;
    std::lock_guard guard(core_->lock);
    core_->receiver_alive = false;
    core_->queue.clear();
  }

  // The next message; waits for one. Nothing once the queue is empty and every sender is gone.
  std::optional<T> recv() {
    std::unique_lock guard(core_->lock);
    core_->ready.wait(guard, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return pop();
  }

  // The next message when one is queued, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard guard(core_->lock);
    return pop();
  }

 private:
  std::optional<T> pop() {
    if (core_->queue.empty()) return std::nullopt;
    std::optional<T> message(std::move(core_->queue.front()));
    core_->queue.pop_front();
    return message;
  }

  std::shared_ptr<channel_detail::Core<T>> core_;
};

// A new channel: its first sending end (copy it for more senders) and its receiving end.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<channel_detail::Core<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace quintava
