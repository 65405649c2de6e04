// What of a flood of input goes on: sequences of the X server's key and button events, each judged
// as the window's input is flooded or not.
#include "platform/linux/flood_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quintava::platform::lnx {
namespace {

// Through the table below, untimed is expected only for presses, and a release gets pass or drop.
// Wheel presses (buttons 4 and 5 in X) and presses with time 0 get plain pass even in a flood.
constexpr auto pass = FloodVerdict::pass, untimed = FloodVerdict::pass_untimed, drop = FloodVerdict::drop;

// One event and the verdict expected for it. The verdict depends on the steps before it in the
// same case, so inserting, removing or reordering steps can change what later ones should expect.
struct Step {
  // Whether the window counts as flooded when the event is judged, not when it happened: an event
  // with false here can still be dropped if its time lies before the latest flooded one. With 2000
  // seen in the flood, a click at 1510 is dropped 10 ms after the one at 1500, while one at 2001
  // passes.
  bool flooded;
  RawInput input;
  FloodVerdict verdict;
};

RawInput key(unsigned code, std::uint32_t time) { return {RawInput::key_press, code, time}; }
RawInput key_up(unsigned code, std::uint32_t time) { return {RawInput::key_release, code, time}; }
// The default place makes clicks repeats of each other unless a step says otherwise; a step that
// needs another place gives its own, such as 20, 10.
RawInput click(unsigned button, std::uint32_t time, double x = 10, double y = 10) {
  return {RawInput::button_press, button, time, x, y};
}
RawInput click_up(unsigned button, std::uint32_t time, double x = 10, double y = 10) {
  return {RawInput::button_release, button, time, x, y};
}

// The spacing is counted from the last press that went on, not from a dropped one: after a click
// at 1000, those at 1001 and 1029 are dropped, yet 1030 goes on, though only 1 ms after the last
// drop. A release goes on if any press since the previous release did, so no key or button stays
// held down.
TEST(FloodInput, RepeatsFasterThanAnyPersonAreDroppedWithTheirReleasesOnlyInAFlood) {
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"outside a flood nothing is touched, however fast",
       {{false, click(1, 1000), pass}, {false, click_up(1, 1001), pass}, {false, click(1, 1002), pass},
        {false, key(38, 1003), pass}, {false, key_up(38, 1003), pass}, {false, key(38, 1004), pass}}},
      {"a flood's clicks at one place: one in 30 ms goes on, untimed; the others go with their releases",
       {{true, click(1, 1000), untimed}, {true, click_up(1, 1000), pass}, {true, click(1, 1001), drop},
        {true, click_up(1, 1001), drop}, {true, click(1, 1029), drop}, {true, click_up(1, 1029), drop},
        {true, click(1, 1030), untimed}, {true, click_up(1, 1030), pass}}},
      {"a click at another place, or of another button, goes on",
       {{true, click(1, 1000), untimed}, {true, click_up(1, 1000), pass}, {true, click(1, 1001, 20, 10), untimed},
        {true, click_up(1, 1001, 20, 10), pass}, {true, click(3, 1002, 20, 10), untimed},
        {true, click_up(3, 1002, 20, 10), pass}}},
      {"the wheel turns as fast as it spins",
       {{true, click(4, 1000), pass}, {true, click_up(4, 1000), pass}, {true, click(4, 1001), pass},
        {true, click_up(4, 1001), pass}}},
      {"a flood's keys: one of a key in 5 ms goes on; other keys go on",
       {{true, key(38, 1000), untimed}, {true, key_up(38, 1000), pass}, {true, key(38, 1001), drop},
        {true, key_up(38, 1001), drop}, {true, key(39, 1002), untimed}, {true, key_up(39, 1002), pass},
        {true, key(38, 1005), untimed}, {true, key_up(38, 1005), pass}}},
      {"a held key's repeats: the dropped ones keep the release of the press that went on",
       {{true, key(50, 1000), untimed}, {true, key(50, 1001), drop}, {true, key(50, 1002), drop},
        {true, key_up(50, 1003), pass}}},
      {"a key whose press was dropped and whose repeat went on is released",
       {{true, key(50, 1000), untimed}, {true, key_up(50, 1000), pass}, {true, key(50, 1001), drop},
        {true, key(50, 1010), untimed}, {true, key_up(50, 1011), pass}}},
      {"after the flood, what the X server held back from it is judged; input of now is not",
       {{true, key(38, 2000), untimed}, {true, click(1, 1500), untimed}, {true, click_up(1, 1500), pass},
        {false, click(1, 1510), drop}, {false, click_up(1, 1510), drop}, {false, click(1, 1999), untimed},
        {false, click_up(1, 1999), pass}, {false, click(1, 2001), pass}, {false, click_up(1, 2001), pass},
        {false, click(1, 2002), pass}, {false, key(38, 2003), pass}}},
      {"input of now is never taken for the flood's, also when X's time has come round",
       {{true, key(38, 1000), untimed}, {true, key(39, 1100), untimed}, {false, click(1, 1050), untimed},
        {false, click_up(1, 1050), pass}, {false, click(1, 1100u + 0x80000000u), pass},
        {false, click_up(1, 1100u + 0x80000000u), pass}}},
      {"a flood while X's time comes round",
       {{true, key(38, 0xffffff00u), untimed}, {true, key(39, 0x100), untimed}, {false, click(1, 0xfffffff0u), untimed},
        {false, click_up(1, 0xfffffff0u), pass}, {false, click(1, 0x200), pass}, {false, click_up(1, 0x200), pass}}},
      {"a press without a time goes on as it is",
       {{true, click(1, 1000), untimed}, {true, click_up(1, 1000), pass}, {true, click(1, 0), pass},
        {true, click_up(1, 0), pass}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new judge for each case, since it remembers earlier presses and flood times, and most
    // cases start again at time 1000.
    FloodInput flood;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // Called exactly once per step, in order, because judging changes what is remembered. A
      // failure doesn't stop the case, so look at the first failing step, counted from 0; later
      // ones may only follow from it.
      EXPECT_EQ(flood.judge(step.input, step.flooded), step.verdict) << "step " << i;
    }
  }
}

}  // namespace
}  // namespace quintava::platform::lnx
