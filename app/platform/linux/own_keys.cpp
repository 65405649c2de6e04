#include "platform/linux/own_keys.h"

#include <algorithm>

namespace quintava::platform::lnx {

namespace {

using namespace std::chrono_literals;

// A send whose event has not come back within this time never will (no keyboard was listening);
// dropping it keeps a later identical key of another program from being taken for ours.
constexpr auto kPatience = 5s;
constexpr std::size_t kMostRecords = 512;

}  // namespace

void OwnKeys::forget_stale(Clock::time_point now) {
  while (!sent_.empty() && (now - sent_.front().at > kPatience || sent_.size() > kMostRecords)) sent_.pop_front();
}

void OwnKeys::sending(std::uint8_t keycode, bool press) {
  const auto now = Clock::now();
  std::lock_guard guard(lock_);
  sent_.push_back({keycode, press, now});
  forget_stale(now);
}

void OwnKeys::not_sent(std::uint8_t keycode, bool press) {
  std::lock_guard guard(lock_);
  auto found = std::find_if(sent_.rbegin(), sent_.rend(),
                            [&](const Sent& s) { return s.keycode == keycode && s.press == press; });
  if (found != sent_.rend()) sent_.erase(std::next(found).base());
}

bool OwnKeys::take(std::uint8_t keycode, bool press) {
  std::lock_guard guard(lock_);
  forget_stale(Clock::now());
  auto found =
      std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.keycode == keycode && s.press == press; });
  if (found == sent_.end()) return false;
  // The server handles the sends in order, so older records whose events never came are stale: a
  // press of a key that the XTest device already held makes no event. Kept, such a record would take
  // the next identical key of another program for this program's own.
  sent_.erase(sent_.begin(), std::next(found));
  return true;
}

}  // namespace quintava::platform::lnx
