#pragma once
// Puts the calls of one page back into the order the page issued them. A browser sends concurrent
// calls over several connections, so they may arrive out of order; each carries its number (1, 2,
// ...) and is released only after every lower number.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace quintava::platform {

class CallOrder {
 public:
  using Call = std::function<void()>;
  enum class Admit { released, held, duplicate, full };

  // Most calls held back at once, waiting for a lower number.
  static constexpr std::size_t max_held = 256;

  // Takes call `number`; appends to `due` every call that may run now, in order.
  Admit admit(std::uint64_t number, Call call, std::vector<Call>& due);
  // Gives up waiting for number `awaited`: when it is still the lowest missing number, appends the
  // held calls to `due` in order and continues after the highest of them. A give-up that comes late,
  // after `awaited` arrived, does nothing, so it never breaks the order of a newer gap.
  void skip_gap(std::uint64_t awaited, std::vector<Call>& due);
  // Whether calls are held back waiting for a lower number.
  bool waiting() const { return !held_.empty(); }
  // The lowest number not yet admitted.
  std::uint64_t awaited() const { return next_; }

 private:
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Call> held_;
};

}  // namespace quintava::platform
