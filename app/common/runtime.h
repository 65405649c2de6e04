#pragma once
// The program's asynchronous runtime: Boost.Asio executors with C++20 coroutines. A task is an
// awaitable run on some executor (the dictation's two workers, the pages' task pool); blocking work
// (the offline model, key presses and pasting, a key derivation, an HTTP transfer) goes to the one
// shared blocking pool so that it never holds a task worker; waits are timers of the task's own
// executor and hold no thread.
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quintava {

template <class T>
using Task = boost::asio::awaitable<T>;

// The shared pool for blocking work. It grows with demand up to a bound and lives until exit.
boost::asio::thread_pool& blocking_pool();

// Runs `work` on the blocking pool and resumes the awaiting task on its own executor with the
// result (an exception thrown by `work` is rethrown in the task).
template <class F>
Task<std::invoke_result_t<F>> run_blocking(F work) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::co_spawn(
        blocking_pool(), [w = std::move(work)]() mutable -> Task<void> { w(); co_return; },
        boost::asio::use_awaitable);
  } else {
    // Carried in an optional so that results without a default constructor pass through.
    auto result = co_await boost::asio::co_spawn(
        blocking_pool(),
        [w = std::move(work)]() mutable -> Task<std::optional<R>> { co_return std::optional<R>(w()); },
        boost::asio::use_awaitable);
    co_return std::move(*result);
  }
}

// Waits `duration` on a timer of the awaiting task's executor; holds no thread.
inline Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace quintava
