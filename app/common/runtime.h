#pragma once
// The program's asynchronous runtime: Boost.Asio executors with C++20 coroutines. A task is an
// awaitable run on some executor (the dictation's two workers, the pages' task pool); blocking work
// (the offline model, key presses and pasting, a key derivation, an HTTP transfer) goes to the one
// shared blocking pool so that it never holds a task worker, or to a lane of its own where one
// service may stop answering (the keyring); waits are timers of the task's own executor and hold
// no thread.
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

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/blocking_pool.h"

namespace quintava {

template <class T>
using Task = boost::asio::awaitable<T>;

// The shared pool for blocking work: a fixed number of threads, more than the cores, that lives
// until exit.
BlockingPool& blocking_pool();
// How many threads the blocking pool has.
std::size_t blocking_pool_threads();

namespace detail {

// Starts a blocking job for an awaiting task: runs `work` on `pool` (on the shared blocking pool
// when `pool` holds `waiting` jobs already), destroys it there, then resumes the task on its own
// executor with the result or the exception. The task's executor counts the job as outstanding work
// meanwhile, so a context with nothing else to do keeps running.
template <class F>
struct StartBlocking {
  using Result = std::invoke_result_t<F>;
  F work;
  BlockingPool* pool = nullptr;  // the shared blocking pool when null
  std::size_t waiting = 0;

  template <class Handler>
  void operator()(Handler handler) {
    auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
    auto job = [work = std::optional<F>(std::move(work)), handler = std::move(handler),
                executor = std::move(executor)]() mutable {
      std::exception_ptr error;
      if constexpr (std::is_void_v<Result>) {
        try {
          (*work)();
        } catch (...) {
          error = std::current_exception();
        }
        work.reset();
        boost::asio::post(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
      } else {
        // Carried in an optional so that results without a default constructor pass through.
        std::optional<Result> result;
        try {
          result.emplace((*work)());
        } catch (...) {
          error = std::current_exception();
        }
        work.reset();
        boost::asio::post(executor, [handler = std::move(handler), error, result = std::move(result)]() mutable {
          std::move(handler)(error, std::move(result));
        });
      }
    };
    if (!pool || !pool->try_post(job, waiting)) blocking_pool().post(std::move(job));
  }
};

}  // namespace detail

// Runs `work` as run_blocking (below) does, on a pool of its own (a lane for one service's calls)
// where at most `waiting` jobs wait for its threads; beyond them on the shared blocking pool. The
// shared pool when `pool` is null.
template <class F>
Task<std::invoke_result_t<F>> run_blocking_on(BlockingPool* pool, std::size_t waiting, F work) {
  using Result = std::invoke_result_t<F>;
  detail::StartBlocking<F> start{std::move(work), pool, waiting};  // named first: see the g++ 12 trap above
  if constexpr (std::is_void_v<Result>) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        std::move(start), boost::asio::use_awaitable);
  } else {
    auto result =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                             void(std::exception_ptr, std::optional<Result>)>(
            std::move(start), boost::asio::use_awaitable);
    co_return std::move(*result);
  }
}

// Runs `work` on the blocking pool and resumes the awaiting task on its own executor with the
// result (an exception thrown by `work` is rethrown in the task). `work` may own what it uses.
template <class F>
Task<std::invoke_result_t<F>> run_blocking(F work) {
  return run_blocking_on(nullptr, 0, std::move(work));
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
