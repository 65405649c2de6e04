#pragma once
// A value behind its own exclusive lock, shared by reference-counted handles. Holders lock it
// only for a copy or a short update.
#include <memory>
#include <mutex>
#include <utility>

namespace quintava {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs `work` on the value with the lock held and returns what it returns.
  template <class F>
  auto with(F&& work) {
    std::lock_guard guard(lock_);
    return std::forward<F>(work)(value_);
  }

  // A copy of the value, taken under the lock.
  T copy() {
    std::lock_guard guard(lock_);
    return value_;
  }

 private:
  std::mutex lock_;
  T value_;
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;

template <class T>
Shared<T> make_shared_guarded(T value) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

}  // namespace quintava
