#include "platform/desktop_choice.h"

#include <gtest/gtest.h>

namespace quintava::platform {
namespace {

SessionProbe answers() {
  return [] { return std::optional<std::string>(); };
}
SessionProbe fails(std::string why) {
  return [why] { return std::optional<std::string>(why); };
}

// The choice made, with its start line, or the reason the program cannot start.
void expect_decision(const std::variant<DesktopChoice, std::string>& decided, std::optional<Desktop> desktop,
                     const std::string& text) {
  if (desktop) {
    ASSERT_TRUE(std::holds_alternative<DesktopChoice>(decided));
    EXPECT_EQ(std::get<DesktopChoice>(decided).desktop, *desktop);
    EXPECT_EQ(std::get<DesktopChoice>(decided).report, text);
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(decided));
    EXPECT_EQ(std::get<std::string>(decided), text);
  }
}

// The X display decides; the sound server only adds a line when it does not answer yet.
TEST(DesktopChoiceTest, TheVariableForcesEitherDesktopAndWithoutADisplayTheVirtualOneRunsUnlessForced) {
  struct Case {
    std::optional<std::string> forced;
    SessionProbe display, sound;
    std::optional<Desktop> desktop;  // nothing: an error
    std::string text;                // the report or the error
  };
  const Case cases[] = {
      {std::nullopt, answers(), answers(), Desktop::linux_desktop,
       "Quintava runs on the Linux desktop (the X display answers)."},
      {std::nullopt, fails("DISPLAY is not set"), answers(), Desktop::virtual_desktop,
       "Quintava runs on the virtual desktop: no X display answers (DISPLAY is not set)."},
      {std::nullopt, answers(), fails("Connection refused"), Desktop::linux_desktop,
       "Quintava runs on the Linux desktop (the X display answers).\n"
       "No sound server answers yet (Connection refused): Quintava joins it when it comes; until then the talk "
       "keys say so."},
      {std::nullopt, fails("DISPLAY is not set"), fails("Connection refused"), Desktop::virtual_desktop,
       "Quintava runs on the virtual desktop: no X display answers (DISPLAY is not set)."},
      {"virtual", answers(), answers(), Desktop::virtual_desktop,
       "Quintava runs on the virtual desktop: QUINTAVA_PLATFORM is \"virtual\"."},
      {"linux", answers(), answers(), Desktop::linux_desktop,
       "Quintava runs on the Linux desktop (the X display answers)."},
      {"linux", answers(), fails("Connection refused"), Desktop::linux_desktop,
       "Quintava runs on the Linux desktop (the X display answers).\n"
       "No sound server answers yet (Connection refused): Quintava joins it when it comes; until then the talk "
       "keys say so."},
      {"linux", fails("DISPLAY is not set"), answers(), std::nullopt,
       "QUINTAVA_PLATFORM is \"linux\", but no X display answers (DISPLAY is not set)"},
      {"windows", answers(), answers(), std::nullopt, "QUINTAVA_PLATFORM must be \"linux\" or \"virtual\", not \"windows\""},
      {"", answers(), answers(), std::nullopt, "QUINTAVA_PLATFORM must be \"linux\" or \"virtual\", not \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forced.value_or("(not set)"));
    const auto decided = decide_desktop(c.forced, c.display, c.sound);
    expect_decision(decided, c.desktop, c.text);
  }
}

// A refused desktop module is said as such, not as a display that does not answer: the display is not
// even asked.
TEST(DesktopChoiceTest, ARefusedModuleIsSaidAsSuchWhateverTheDisplayDoes) {
  const std::string why = "libquintava-linux-desktop.so is damaged: it is cut short (4096 bytes)";
  const struct {
    std::optional<std::string> forced;
    std::optional<Desktop> desktop;  // nothing: an error
    std::string text;
  } cases[] = {
      {std::nullopt, Desktop::virtual_desktop,
       "Quintava runs on the virtual desktop: the Linux desktop cannot be loaded (" + why + ")."},
      {"linux", std::nullopt, "QUINTAVA_PLATFORM is \"linux\", but the Linux desktop cannot be loaded (" + why + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forced.value_or("(not set)"));
    bool probed = false;
    const SessionProbe probe = [&probed] {
      probed = true;
      return std::optional<std::string>();
    };
    const auto decided = decide_desktop(c.forced, probe, probe, false, why);
    expect_decision(decided, c.desktop, c.text);
    EXPECT_FALSE(probed);
  }
}

TEST(DesktopChoiceTest, OnAWaylandSessionTheLinuxDesktopSaysWhatItsKeysReach) {
  const auto decided = decide_desktop(std::nullopt, answers(), answers(), true);
  EXPECT_EQ(std::get<DesktopChoice>(decided).report,
            "Quintava runs on the Linux desktop (the X display answers).\n"
            "This is a Wayland session: the talk keys and the paste reach only applications that run through "
            "Xwayland; for any other the text stays on the clipboard, to paste with Ctrl+V.");
  EXPECT_EQ(std::get<DesktopChoice>(decide_desktop(std::nullopt, fails("DISPLAY is not set"), answers(), true)).desktop,
            Desktop::virtual_desktop);
}

TEST(DesktopChoiceTest, ForcingTheVirtualDesktopProbesNothing) {
  bool probed = false;
  const SessionProbe probe = [&probed] {
    probed = true;
    return std::optional<std::string>();
  };
  const auto decided = decide_desktop(std::string("virtual"), probe, probe);
  EXPECT_EQ(std::get<DesktopChoice>(decided).desktop, Desktop::virtual_desktop);
  EXPECT_FALSE(probed);
}

// A display that the session promises may answer a moment late (an Xwayland started on demand): it
// is asked again for a while; one that nothing promises is asked once.
TEST(DesktopChoiceTest, ADisplayTheSessionPromisesIsAskedAgainForAWhile) {
  using std::chrono::milliseconds;
  struct Case {
    bool promised;
    int failures;  // answers after this many refusals
    milliseconds patience;
    bool answered;
    int asked;  // exactly, or at most for a display that never answers
  };
  // A patience that a loaded machine's late wake-ups cannot use up, except where running out is
  // the point: then 10 pauses of 10 ms fit at most.
  const Case cases[] = {
      {true, 0, milliseconds(60000), true, 1},
      {true, 3, milliseconds(60000), true, 4},
      {false, 3, milliseconds(60000), false, 1},
      {true, 1000, milliseconds(100), false, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.promised) + " " + std::to_string(c.failures));
    int asked = 0;
    const SessionProbe display = [&]() -> std::optional<std::string> {
      if (asked++ < c.failures) return std::string("the display :0 cannot be opened");
      return std::nullopt;
    };
    const auto probe = patient_display(display, c.promised, c.patience, milliseconds(10));
    EXPECT_EQ(!probe().has_value(), c.answered);
    if (c.failures < 1000)
      EXPECT_EQ(asked, c.asked);
    else
      EXPECT_LE(asked, c.asked);
  }
}

}  // namespace
}  // namespace quintava::platform
