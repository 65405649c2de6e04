#include "platform/linux/flood_input.h"

namespace quintava::platform::lnx {
namespace {

// A key pressed again this soon, in a flood: 200 a second, beyond any key repeat people set.
constexpr std::uint32_t key_gap_ms = 5;
// A button clicked again this soon at one place, in a flood: the quickest double click is twice as far apart.
constexpr std::uint32_t click_gap_ms = 30;

bool later(std::uint32_t time, std::uint32_t than) { return static_cast<std::int32_t>(time - than) > 0; }

}  // namespace

FloodVerdict FloodInput::judge(const RawInput& input, bool flooded) {
  const bool key = input.kind == RawInput::key_press || input.kind == RawInput::key_release;
  // The wheel's buttons (4 to 7) turn as fast as it spins, and a person's spin is as quick as a flood.
  if (key ? input.code >= button_base : input.code < 1 || input.code > 3) return FloodVerdict::pass;
  const unsigned code = key ? input.code : button_base + input.code;

  if (input.kind == RawInput::key_release || input.kind == RawInput::button_release) {
    down_.reset(code);
    if (!dropped_.test(code)) return FloodVerdict::pass;
    dropped_.reset(code);
    return FloodVerdict::drop;
  }
  if (input.time == 0) return FloodVerdict::pass;
  if (flooded) {
    if (!in_flood_) {
      in_flood_ = had_flood_ = true;
      flood_start_ = flood_end_ = input.time;
    } else if (later(input.time, flood_end_)) {
      flood_end_ = input.time;
    } else if (later(flood_start_, input.time)) {
      flood_start_ = input.time;  // held back by the X server, from before the flood was seen
    }
  } else {
    in_flood_ = false;
    // Input of now, unless its time lies within the last flood's (X's time is 32 bits of
    // milliseconds and comes round: it is measured from the flood's start).
    if (!had_flood_ || input.time - flood_start_ > flood_end_ - flood_start_) {
      down_.set(code);
      dropped_.reset(code);  // a key repeat of a press that was dropped: its release goes on now
      return FloodVerdict::pass;
    }
  }
  Press& last = last_[code];
  const bool same_place = key || (last.x == input.x && last.y == input.y);
  if (last.time && same_place && input.time - last.time < (key ? key_gap_ms : click_gap_ms)) {
    // A key's repeat while it is held down keeps the release of the press that went on.
    if (!down_.test(code)) dropped_.set(code);
    return FloodVerdict::drop;
  }
  last = {input.time, input.x, input.y};
  down_.set(code);
  dropped_.reset(code);
  return FloodVerdict::pass_untimed;
}

}  // namespace quintava::platform::lnx
