#pragma once
// The program's asynchronous runtime: Boost.Asio executors with C++20 coroutines. A task is an
// awaitable run on some executor (the dictation's two workers, the pages' task pool); blocking work
// (the offline model, key presses and pasting, a key derivation, an HTTP transfer) goes to the one
// shared blocking pool so that it never holds a task worker; waits are timers of the task's own
// executor and hold no thread.
//
// A trap of g++ 12: a lambda or a brace-initialised aggregate created inside a co_await expression
// has its members destroyed twice. Name such a value first and move it in:
//   auto job = [data = std::move(data)] { ... };
//   auto result = co_await run_blocking(std::move(job));
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <stop_token>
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

// The shared pool for blocking work: a fixed number of threads, more than the cores, that lives
// until exit.
boost::asio::thread_pool& blocking_pool();
// How many threads the blocking pool has.
std::size_t blocking_pool_threads();

namespace detail {

// The body of a blocking job as a coroutine of its own. (A lambda coroutine with captures that own
// something is miscompiled by g++ 12 when handed to co_spawn: its captures are destroyed twice.)
template <class F>
Task<std::optional<std::invoke_result_t<F>>> call_for_result(F work) {
  // Carried in an optional so that results without a default constructor pass through.
  co_return std::optional<std::invoke_result_t<F>>(work());
}

template <class F>
Task<void> call(F work) {
  work();
  co_return;
}

}  // namespace detail

// Runs `work` on the blocking pool and resumes the awaiting task on its own executor with the
// result (an exception thrown by `work` is rethrown in the task). `work` may own what it uses.
template <class F>
Task<std::invoke_result_t<F>> run_blocking(F work) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    co_await boost::asio::co_spawn(blocking_pool(), detail::call(std::move(work)), boost::asio::use_awaitable);
  } else {
    auto result = co_await boost::asio::co_spawn(blocking_pool(), detail::call_for_result(std::move(work)),
                                                 boost::asio::use_awaitable);
    co_return std::move(*result);
  }
}

// Waits `duration` on a timer of the awaiting task's executor; holds no thread.
inline Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Waits `duration` on a timer, cut short by a stop request; holds no thread. True when the whole
// wait passed, false when a stop request ended it (or came before it).
Task<bool> sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop);

}  // namespace quintava
