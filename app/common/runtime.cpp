#include "common/runtime.h"

#include <algorithm>
#include <memory>
#include <thread>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>

namespace quintava {

std::size_t blocking_pool_threads() {
  // Blocking jobs wait on disks, devices and networks more than they compute, so the pool is larger
  // than the core count.
  return std::max(16u, 4 * std::thread::hardware_concurrency());
}

BlockingPool& blocking_pool() {
  // Never destroyed, so late jobs at exit find it alive.
  static auto* pool = new BlockingPool(blocking_pool_threads());
  return *pool;
}

namespace {

// The wait itself, run on `strand`: the timer lives there, and a stop request cancels it there, so
// the timer is never touched from two threads at once although a stop may come from any thread.
// The cancel holds only a weak reference, so a late one finds the timer gone.
Task<bool> wait_on_strand(boost::asio::strand<boost::asio::any_io_executor> strand,
                          std::chrono::steady_clock::duration duration, std::stop_token stop) {
  auto timer = std::make_shared<boost::asio::steady_timer>(strand, duration);
  std::stop_callback on_stop(stop, [strand, weak = std::weak_ptr(timer)] {
    boost::asio::post(strand, [weak] {
      if (auto alive = weak.lock()) alive->cancel();
    });
  });
  boost::system::error_code ec;
  co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  co_return !ec && !stop.stop_requested();
}

}  // namespace

Task<bool> sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop) {
  if (stop.stop_requested()) co_return false;
  if (!stop.stop_possible()) {
    co_await sleep_for(duration);
    co_return true;
  }
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, wait_on_strand(strand, duration, std::move(stop)),
                                           boost::asio::use_awaitable);
}

}  // namespace quintava
