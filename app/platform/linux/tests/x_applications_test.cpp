// Dictation into real applications from Debian on the X display: a command reads the selection the
// user made in a GTK editor (Mousepad), a Qt editor (FeatherPad) and Chromium, and the chat model's
// answer replaces it, while a failed request leaves the user's text and clipboard as they were;
// dictated text lands at the prompt of xterm and xfce4-terminal (each with its own paste key) and in
// a GTK editor, as does the tray's "Paste Last Dictation".
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "dictation/output.h"
#include "platform/linux/tests/x_applications.h"
#include "records/history.h"

namespace quintava::platform::lnx {
namespace {

const std::string kOriginal = "the cat sat on the mat\nsecond line";

class XCommandTest : public XApplicationsTest {
 protected:
  void SetUp() override {
    XApplicationsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(files_.path() / "notes.txt") << kOriginal;
    std::ofstream(files_.path() / "page.html")
        << "<!doctype html><title>notes</title><textarea autofocus rows=6 cols=60>" << kOriginal << "</textarea>";
  }

  // With the first line selected and the user's clip on the clipboard: a command whose chat request
  // carries the selection, and whose answer replaces it; then one whose chat request fails, which
  // leaves the text and the clipboard as they were.
  void command_rewrites_the_selection() {
    testing::XclipOwner user("the user's clip");
    ASSERT_TRUE(testing::wait_until([] { return testing::xclip_read() == "the user's clip"; }, std::chrono::seconds(20)));
    select_first_line();
    provider_answers("Make it a title.", "The Cat Sat on the Mat");
    EXPECT_EQ(dictate(true), (Lines{"recording", "processing", "done: 6 words", "hidden"}));
    ASSERT_EQ(chat_texts().size(), 1u);
    EXPECT_NE(chat_texts()[0].find("Selected text:\nthe cat sat on the mat"), std::string::npos) << chat_texts()[0];
    EXPECT_EQ(testing::xclip_read(), "the user's clip");
    const auto history = load_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].mode, "command");
    EXPECT_EQ(editor_text(), "The Cat Sat on the Mat \nsecond line");

    // The chat model fails: nothing is pasted over the selection.
    testing::XclipOwner again("the user's clip");
    ASSERT_TRUE(testing::wait_until([] { return testing::xclip_read() == "the user's clip"; }, std::chrono::seconds(20)));
    select_first_line();
    provider_answers("Make it shout.");
    provider_.script("/chat/completions", {{500, R"({"error":{"message":"the model is down"}})"}});
    const auto story = dictate(true);
    ASSERT_EQ(story.size(), 4u);
    EXPECT_TRUE(story[2].starts_with("error: ")) << story[2];
    ASSERT_EQ(chat_texts().size(), 2u);
    EXPECT_NE(chat_texts()[1].find("Selected text:\nThe Cat Sat on the Mat "), std::string::npos) << chat_texts()[1];
    EXPECT_EQ(testing::xclip_read(), "the user's clip");
    EXPECT_EQ(editor_text(), "The Cat Sat on the Mat \nsecond line");
  }

  testing_support::TempDir files_;
};

TEST_F(XCommandTest, ACommandReadsTheSelectionInAGtkEditor) {
  Application mousepad({"mousepad", "--disable-server", (files_.path() / "notes.txt").string()}, "Mousepad");
  START_APPLICATION(mousepad);
  command_rewrites_the_selection();
}

TEST_F(XCommandTest, ACommandReadsTheSelectionInAQtEditor) {
  Application featherpad({"featherpad", "--standalone", (files_.path() / "notes.txt").string()}, "FeatherPad");
  START_APPLICATION(featherpad);
  command_rewrites_the_selection();
}

TEST_F(XCommandTest, ACommandReadsTheSelectionInChromium) {
  testing_support::TempDir profile;
  Application chromium({"chromium", "--no-sandbox", "--user-data-dir=" + profile.path().string(), "--no-first-run",
                        "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
                        "--disable-background-networking", "--new-window",
                        "file://" + (files_.path() / "page.html").string()},
                       "Chromium");
  START_APPLICATION(chromium);
  // Keys reach the text box once the page has loaded, and with it its title.
  XForeground foreground(std::vector<std::filesystem::path>{});
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto window = foreground.active_window();
        return window && window->title.starts_with("notes");
      },
      std::chrono::seconds(60)));
  command_rewrites_the_selection();
}

class XTerminalTest : public XApplicationsTest {
 protected:
  // A dictation, an edit of it and the tray's "Paste Last Dictation" arrive at the shell's prompt in
  // the terminal, each line ended by the user's Return; the user's clipboard and primary selection
  // come back.
  void dictation_reaches_the_prompt() {
    testing::XclipOwner user("the user's clip");
    ASSERT_TRUE(testing::wait_until([] { return testing::xclip_read() == "the user's clip"; }, std::chrono::seconds(20)));
    testing::Child selected({"xclip", "-selection", "primary", "-i", "-quiet"});
    selected.write("the user's selection");
    selected.close_input();
    ASSERT_TRUE(testing::wait_until([] { return primary() == "the user's selection"; }, std::chrono::seconds(20)));

    const std::string sentence = "Please put the meeting on Thursday afternoon.";
    provider_answers(sentence, sentence);
    EXPECT_EQ(dictate(), (Lines{"recording", "processing", "done: 7 words", "hidden"}));
    // An edit of it: a terminal cannot select, so the old text is deleted before the new one is pasted.
    provider_answers("Change Thursday to Friday.");
    EXPECT_EQ(dictate(), (Lines{"recording", "processing", "done: 7 words", "hidden"}));
    testing::xdotool({"key", "Return"});
    EXPECT_EQ(prompt_.line(1), "Please put the meeting on Friday afternoon. ");
    EXPECT_EQ(testing::xclip_read(), "the user's clip");
    EXPECT_EQ(primary(), "the user's selection");
    const auto history = load_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].engine, "voice-edit");

    paste_last_thread("ls -l");
    testing::xdotool({"key", "Return"});
    EXPECT_EQ(prompt_.line(2), "ls -l");
    EXPECT_EQ(testing::xclip_read(), "the user's clip");
  }

  static std::optional<std::string> primary() {
    auto result = testing::run({"xclip", "-selection", "primary", "-o", "-t", "UTF8_STRING"});
    if (result.status != 0) return std::nullopt;
    return result.output;
  }

  PromptLines prompt_{"the cat sat on the mat"};
};

TEST_F(XTerminalTest, DictationReachesThePromptInXterm) {
  std::vector<std::string> argv{"xterm", "-e"};
  for (auto& arg : prompt_.shell()) argv.push_back(arg);
  Application xterm(argv, "XTerm");
  START_APPLICATION(xterm);
  dictation_reaches_the_prompt();
}

TEST_F(XTerminalTest, DictationReachesThePromptInXfceTerminal) {
  std::vector<std::string> argv{"xfce4-terminal", "--disable-server", "-x"};
  for (auto& arg : prompt_.shell()) argv.push_back(arg);
  Application terminal(argv, "Xfce4-terminal");
  START_APPLICATION(terminal);
  dictation_reaches_the_prompt();
}

// A command in a terminal reads the line the user selected there (the primary selection the terminal
// holds): a Ctrl+C would interrupt the program running in it, here the shell that reads the prompt.
TEST_F(XTerminalTest, ACommandReadsTheTerminalsSelectionWithoutInterruptingIt) {
  std::vector<std::string> argv{"xterm", "-geometry", "80x10+0+0", "-e"};
  for (auto& arg : prompt_.shell()) argv.push_back(arg);
  Application xterm(argv, "XTerm");
  START_APPLICATION(xterm);
  // A triple click selects the first line, which the shell printed.
  const std::string window = std::to_string(xterm.window());
  ASSERT_TRUE(testing::wait_until(
      [&] {
        testing::xdotool({"mousemove", "--window", window, "40", "8", "click", "--repeat", "3", "--delay", "80", "1"});
        return primary().value_or("").starts_with("the cat sat on the mat");
      },
      std::chrono::seconds(30)));

  provider_answers("Make it a title.", "The Cat Sat on the Mat");
  EXPECT_EQ(dictate(true), (Lines{"recording", "processing", "done: 6 words", "hidden"}));
  ASSERT_EQ(chat_texts().size(), 1u);
  EXPECT_NE(chat_texts()[0].find("Selected text:\nthe cat sat on the mat"), std::string::npos) << chat_texts()[0];
  testing::xdotool({"key", "Return"});
  EXPECT_EQ(prompt_.line(1), "The Cat Sat on the Mat ");
}

// The text goes only to the window that had the focus when the user let go of the keys: when another
// window took the focus before the text was ready, it waits on the clipboard.
TEST_F(XApplicationsTest, APasteGoesOnlyToTheWindowThatHadTheFocusAtTheRelease) {
  testing::TextField letter("Letter to the team");
  ASSERT_TRUE(letter.wait_focused());
  letter.set_text("Dear team, ");
  const std::string sentence = "Please put the meeting on Thursday afternoon.";
  provider_answers_when_let_go(sentence);
  speak_and_let_go();
  testing::TextField other("Another window", "Other-field");
  ASSERT_TRUE(other.wait_focused());
  transcription_held_.open();
  ASSERT_TRUE(testing::wait_until([&] { return !processing(); }, std::chrono::seconds(60)));

  EXPECT_EQ(story_when_hidden(), (Lines{"recording", "processing", "done: Copied: press Ctrl+V to paste", "hidden"}));
  EXPECT_EQ(testing::xclip_read(), sentence + " ");
  EXPECT_EQ(letter.text(), "Dear team, ");
  EXPECT_EQ(other.text(), "");
  EXPECT_EQ(load_history().size(), 1u);
  EXPECT_FALSE(state_.last_dictation->copy());
}

TEST_F(XApplicationsTest, DictationLandsAtTheCaretOfAGtkEditor) {
  testing_support::TempDir files;
  std::ofstream(files.path() / "letter.txt") << "Dear team, ";
  Application mousepad({"mousepad", "--disable-server", (files.path() / "letter.txt").string()}, "Mousepad");
  START_APPLICATION(mousepad);
  testing::xdotool({"key", "ctrl+End"});
  const std::string sentence = "Please put the meeting on Thursday afternoon.";
  provider_answers(sentence, sentence);
  EXPECT_EQ(dictate(), (Lines{"recording", "processing", "done: 7 words", "hidden"}));
  EXPECT_EQ(editor_text(), "Dear team, " + sentence + " ");
}

}  // namespace
}  // namespace quintava::platform::lnx
