#include "common/runtime.h"

#include <algorithm>
#include <thread>

namespace quintava {

boost::asio::thread_pool& blocking_pool() {
  // Blocking jobs wait on disks, devices and networks more than they compute, so the pool is larger
  // than the core count; it is never destroyed, so late jobs at exit find it alive.
  static auto* pool = new boost::asio::thread_pool(std::max(16u, 4 * std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace quintava
