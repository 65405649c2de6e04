#pragma once
// Runs a task on the meetings' task pool (where the chunk tasks and the finishing run) and blocks
// the calling thread until it ends, with its result; an exception of the task is rethrown.
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "meetings/tasks.h"

namespace quintava::testing {

namespace meeting_tasks_detail {
// The task's result in an optional, which a future can hold without a default value.
template <class T>
Task<std::optional<T>> optional_result(Task<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}
}  // namespace meeting_tasks_detail

inline void run_meeting_task(Task<void> task) {
  boost::asio::co_spawn(meeting_executor(), std::move(task), boost::asio::use_future).get();
}

template <class T>
T run_meeting_task(Task<T> task) {
  return *boost::asio::co_spawn(meeting_executor(), meeting_tasks_detail::optional_result(std::move(task)),
                                boost::asio::use_future)
              .get();
}

}  // namespace quintava::testing
