// Dictation end to end on the real X display and sound server: xdotool holds the talk keys, a
// microphone on the sound server hears espeak-ng's speech, a loopback provider answers, and the finished text is pasted into the GTK test
// application with the user's earlier clipboard back afterwards; "scratch that" removes it again, and
// Alt turns a dictation into a command that rewrites the selection.
#include <gtest/gtest.h>

#include "platform/linux/linux_desktop.h"
#include "platform/linux/tests/sound_server.h"
#include "platform/linux/tests/x_dictation_fixture.h"

namespace quintava::platform::lnx {
namespace {

class XDictationEndToEnd : public XDictationTest {
 protected:
  void prepare() override {
    QUINTAVA_NEEDS_SOUND_SERVER();
    serve_session_services(current());
    current().keyboard = x_keyboard_;
    current().clock = std::make_shared<RealSleeps>(clock_);
    if (!use_cloud(provider_.base_url())) GTEST_SKIP() << "no credential store: scripts/test runs one";
    // The microphone is a source of the test's own on the sound server, chosen in settings by its name.
    microphone_.emplace(sounds_.path(), 16000, 1);
    ASSERT_TRUE(microphone_->loaded());
    settings_->with([this](Settings& s) {
      s.talkMode = "hold";
      s.inputDevice = microphone_->description();
    });
    ASSERT_TRUE(field_.wait_focused());
  }

  // The provider hears `heard`; its chat model answers `answer` (the clean-up, or a command's result).
  void provider_answers(const std::string& heard, std::optional<std::string> answer = std::nullopt) {
    provider_.script("/audio/transcriptions", {{200, nlohmann::json{{"text", heard}}.dump()}});
    if (answer) provider_.script("/chat/completions", {{200, testing::chat_reply(*answer)}});
  }

  // The talk keys held while the microphone hears the speech, then released; `alt` holds Alt first
  // (a command on the selection). Waits until the dictation is finished and the bar hidden. The speech is followed by
  // more silence than the source's pipe holds, so once the last of it is written the server has read
  // every sample of the speech.
  Lines dictate(bool alt = false) {
    log_->clear();
    const auto held = alt ? std::vector<std::string>{"Alt_L"} : std::vector<std::string>{};
    talk_keys(true, held);
    auto heard = lnx_test::to_pcm16(speech());
    heard.resize(heard.size() + 16000 * 5 / 2, 0);
    EXPECT_TRUE(microphone_->write(heard));
    clock_->advance(3s);
    talk_keys(false, held);
    EXPECT_TRUE(testing::wait_until([&] { return !processing(); }, 60s));
    return story_when_hidden();
  }

  testing::FakeOpenAi provider_;
  testing::TextField field_{"Letter to the team"};
  testing_support::TempDir sounds_;
  std::optional<lnx_test::TestSource> microphone_;
};

TEST_F(XDictationEndToEnd, SpeechIsPastedIntoTheApplicationScratchedAndRewritten) {
  field_.set_text("Dear team, ");
  testing::XclipOwner user("the user's clip");
  ASSERT_TRUE(testing::wait_until([] { return testing::xclip_read() == "the user's clip"; }, 20s));

  const std::string sentence = "Please put the meeting on Thursday afternoon.";
  provider_answers(sentence, sentence);
  EXPECT_EQ(dictate(), (Lines{"recording", "processing", "done: 7 words", "hidden"}));
  EXPECT_TRUE(field_.wait_text("Dear team, " + sentence + " ")) << field_.text();
  EXPECT_TRUE(testing::wait_until([] { return testing::xclip_read() == "the user's clip"; }, 20s));
  auto history = load_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].appName, "Quintava-text-field");  // its class: no desktop entry names it

  // "Scratch that" deletes the last dictation with Backspace.
  provider_answers("Scratch that.");
  EXPECT_EQ(dictate(), (Lines{"recording", "processing", "done: Scratched", "hidden"}));
  EXPECT_TRUE(field_.wait_text("Dear team, ")) << field_.text();

  // Alt held with the talk keys: the spoken instruction rewrites the selected text.
  field_.set_text("the cat sat on the mat");
  field_.select(0, 22);
  provider_answers("Make it a title.", "The Cat Sat on the Mat");
  const auto story = dictate(true);
  EXPECT_EQ(story, (Lines{"recording", "processing", "done: 6 words", "hidden"}));
  EXPECT_TRUE(field_.wait_text("The Cat Sat on the Mat ")) << field_.text();
  const auto chats = testing::chat_user_texts(provider_);
  ASSERT_FALSE(chats.empty());
  EXPECT_NE(chats.back().find("Selected text:\nthe cat sat on the mat"), std::string::npos) << chats.back();
  EXPECT_TRUE(testing::wait_until([] { return testing::xclip_read() == "the user's clip"; }, 20s));
  history = load_history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].mode, "command");
}

}  // namespace
}  // namespace quintava::platform::lnx
