#pragma once
// Runs one task to its end on a private single-threaded executor and hands back its result (an
// exception of the task is rethrown). Blocking work inside still goes to the shared blocking pool.
// The executor runs until no work is left, also after the task failed: a pool thread that handed a
// job's result back still holds the executor for a moment, and it must not outlive it.
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "common/runtime.h"

namespace quintava::testing {

template <class T>
T run_task(Task<T> task) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      io, [&]() -> Task<void> { result.emplace(co_await std::move(task)); },
      [&failure](std::exception_ptr error) { failure = error; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void run_task(Task<void> task) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&failure](std::exception_ptr error) { failure = error; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quintava::testing
