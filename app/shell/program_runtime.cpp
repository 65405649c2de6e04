#include "shell/program_runtime.h"

#include <boost/asio/thread_pool.hpp>

namespace quintava {

boost::asio::any_io_executor program_runtime() {
  // Never destroyed: tasks may still run when the process ends.
  static auto* pool = new boost::asio::thread_pool(4);
  return pool->get_executor();
}

SyncApp program_sync_app() { return {program_runtime(), SyncEndpoint{}}; }

}  // namespace quintava
