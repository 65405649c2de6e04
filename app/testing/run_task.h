#pragma once
// Runs one task to its end on a private single-threaded executor and hands back its result (an
// exception of the task is rethrown). Blocking work inside still goes to the shared blocking pool.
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
  boost::asio::co_spawn(
      io, [&]() -> Task<void> { result.emplace(co_await std::move(task)); },
      [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
  io.run();
  return std::move(*result);
}

inline void run_task(Task<void> task) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, std::move(task), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  io.run();
}

}  // namespace quintava::testing
