// The talk keys on the real X keyboard: xdotool, acting as the user, holds and taps them in each talk
// mode, and the hook and the controller make recordings of them; a command sends no key while the
// user holds them.
#include <gtest/gtest.h>

#include "platform/linux/tests/x_dictation_fixture.h"

namespace quintava::platform::lnx {
namespace {

using XTalkKeysTest = XDictationTest;

// The fixture's virtual microphone, named in the message.
const std::string kSilent = "error: Desk microphone is silent";

TEST_F(XTalkKeysTest, EachTalkModeRecordsFromTheKeysTheUserPresses) {
  // hold: held long it stops (and the silent microphone's recording is refused); a tap leaves nothing.
  settings_->with([](Settings& s) { s.talkMode = "hold"; });
  talk_keys_for(500ms);
  EXPECT_EQ(story_when_hidden(), (Lines{"recording", kSilent, "hidden"}));
  log_->clear();
  talk_keys_for(200ms);
  EXPECT_EQ(story_when_hidden(), (Lines{"recording", "hidden"}));

  // holdOrTap: a tap goes on hands-free until the next press.
  log_->clear();
  settings_->with([](Settings& s) { s.talkMode = "holdOrTap"; });
  talk_keys_for(200ms);
  EXPECT_TRUE(locked());
  clock_->advance(2s);
  talk_keys_for(100ms);
  EXPECT_FALSE(recording());
  EXPECT_EQ(story_when_hidden(), (Lines{"recording", kSilent, "hidden"}));

  // doubleTap: a second tap within 0.45 s of the first records hands-free.
  log_->clear();
  settings_->with([](Settings& s) { s.talkMode = "doubleTap"; });
  clock_->advance(2s);
  talk_keys_for(100ms);
  EXPECT_FALSE(recording());
  clock_->advance(300ms);
  talk_keys_for(100ms);
  EXPECT_TRUE(locked());
  clock_->advance(2s);
  talk_keys_for(100ms);
  EXPECT_FALSE(recording());

  // toggle: the release does nothing, the next press stops.
  log_->clear();
  settings_->with([](Settings& s) { s.talkMode = "toggle"; });
  clock_->advance(2s);
  talk_keys_for(100ms);
  EXPECT_TRUE(recording());
  clock_->advance(2s);
  talk_keys(true);
  EXPECT_FALSE(recording());
  talk_keys(false);
  EXPECT_EQ(story_when_hidden(), (Lines{"recording", kSilent, "hidden"}));
}

TEST_F(XTalkKeysTest, ACommandSendsNoKeyWhileTheUserHoldsTheTalkKeys) {
  // Alt held with the talk keys: a command. Its selection is copied only once the keys are let go (a
  // Ctrl+C among the held keys is another shortcut to the application), and a recording that is
  // refused copies nothing at all.
  talk_keys(true, {"Alt_L"});
  EXPECT_TRUE(recording());
  clock_->advance(1s);
  talk_keys(false, {"Alt_L"});
  const auto events = log_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().payload["mode"], "command");
  EXPECT_EQ(story_when_hidden(), (Lines{"recording", kSilent, "hidden"}));
  EXPECT_FALSE(keyboard_.seen(0x43, KeyEvent::Kind::Press, true));
  EXPECT_FALSE(keyboard_.seen(0xA2, KeyEvent::Kind::Press, true));
}

}  // namespace
}  // namespace quintava::platform::lnx
