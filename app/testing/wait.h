#pragma once
// Polling wait for a condition that another thread or process makes true. The limit only matters
// when a test is already failing, so it is generous.
#include <chrono>
#include <functional>
#include <thread>

namespace quintava::testing {

// Waits (polling every 10 ms) until `done` holds; false when `limit` passed first.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quintava::testing
