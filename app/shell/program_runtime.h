#pragma once
// The runtime of the program's own tasks (the task commands, the sync runs): a few workers, since a
// task's waits hold no thread. It lives until the process ends.
#include <boost/asio/any_io_executor.hpp>

#include "services/sync_run.h"

namespace quintava {

boost::asio::any_io_executor program_runtime();

// What sync needs of the running program: that runtime and the maker's sync service.
SyncApp program_sync_app();

}  // namespace quintava
