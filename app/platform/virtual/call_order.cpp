/*
 * Sorts numbered calls into sequence without running them: early calls wait in an ordered map
 * until the missing number arrives or is given up.
 */
#include "platform/virtual/call_order.h"

namespace quintava::platform {

CallOrder::Admit CallOrder::admit(std::uint64_t number, Call call, std::vector<Call>& due) {
  if (number < next_ || held_.count(number)) return Admit::duplicate;
  if (number > next_) {
    if (held_.size() >= max_held) return Admit::full;
    held_.emplace(number, std::move(call));
    return Admit::held;
  }
  due.push_back(std::move(call));
  ++next_;
  // With 1 already released and 3 and 4 held, admitting 2 releases 2, 3 and 4 and leaves next_ at
  // 5.
  for (auto it = held_.find(next_); it != held_.end(); it = held_.find(next_)) {
    due.push_back(std::move(it->second));
    held_.erase(it);
    ++next_;
  }
  return Admit::released;
}

void CallOrder::skip_gap(std::uint64_t awaited, std::vector<Call>& due) {
  if (awaited != next_) return;
  for (auto& [number, call] : held_) {
    due.push_back(std::move(call));
    next_ = number + 1;
  }
  held_.clear();
}

}  // namespace quintava::platform
