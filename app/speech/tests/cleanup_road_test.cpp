/*
 * Follows dictated text through clean_up_text and checks which road finished it: fast for text
 * that needs little, cloud for an accepted model reply, rules for everything else, including each
 * kind of failed call. The first tests cover the decisions made beforehand from the settings and
 * the foreground application, which cleanup_inputs gathers for the formatter and the prompt. The
 * cloud tests script a reply on a local fake provider, run the clean-up, then read back the
 * request that was sent.
 */
#include "speech/cleanup_road.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "records/credentials.h"
#include "testing/fake_openai.h"
#include "testing/run_task.h"
#include "text/spoken.h"

namespace quintava {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeOpenAi;
using testing::chat_reply;
using testing::run_task;

// The name defaults to "App", which the prompt test below expects to find in the text sent to the
// model.
ForegroundApp app(std::string exe, std::string title = "", std::string name = "App") {
  return {std::move(name), std::move(exe), std::move(title), std::nullopt};
}

TEST(CleanupRoadApps, EmailAndMarkdownApplications) {
  struct Case {
    std::string exe, title;
    bool email, markdown;
  };
  // Mail programs are known by their executable, web mail by the window title, both in any case.
  // "Gmailer" shows that the title needs more than the letters of the word.
  const Case cases[] = {
      {"OUTLOOK.EXE", "", true, false},
      {"thunderbird.exe", "", true, false},
      {"chrome.exe", "Inbox (3) - Gmail", true, false},
      {"chrome.exe", "inbox - gmail", true, false},
      {"chrome.exe", "Gmailer tools", false, false},
      {"code.exe", "", false, true},
      {"vscode-insiders.exe", "", false, true},
      {"firefox.exe", "chatgpt - new chat", false, true},
      {"firefox.exe", "GitHub Copilot", false, true},
      {"notepad.exe", "Notes", false, false},
      {"", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_email_app(c.exe, c.title), c.email) << c.exe << " " << c.title;
    EXPECT_EQ(is_markdown_app(c.exe, c.title), c.markdown) << c.exe << " " << c.title;
  }
}

TEST(CleanupRoadApps, ToneForApp) {
  Settings s;
  s.tone = Tone::formal;
  EXPECT_EQ(tone_for_app(s, "slack.exe"), Tone::formal);
  // The empty key is no wildcard: it applies when the executable's name is empty, while word.exe
  // still gets the general tone.
  s.appTones = {{"slack.exe", Tone::veryCasual}, {"Code.exe", Tone::prompt}, {"", Tone::casual}};
  EXPECT_EQ(tone_for_app(s, "Slack.EXE"), Tone::veryCasual);
  EXPECT_EQ(tone_for_app(s, "code.exe"), Tone::formal);  // a key stored with capitals never matches
  EXPECT_EQ(tone_for_app(s, ""), Tone::casual);
  EXPECT_EQ(tone_for_app(s, "word.exe"), Tone::formal);
}

TEST(CleanupRoadApps, InputsFromTheSettingsAndTheApplication) {
  Settings s;
  s.language = " hi ";
  s.emailMode = true;
  s.dictionary = {"Quintava"};
  s.regional = RegionalFormat::india;
  // The language code is trimmed on the way in, and one of blanks alone counts as not set, as the
  // second round shows.
  auto in = cleanup_inputs("text", app("outlook.exe", "Inbox"), s);
  EXPECT_EQ(in.format.language, "hi");
  EXPECT_TRUE(in.format.email);
  EXPECT_TRUE(in.prompt.email);
  EXPECT_EQ(in.format.bullet, "\u2022 ");
  EXPECT_FALSE(in.format.translate);
  EXPECT_EQ(in.prompt.app.exe_name, "outlook.exe");
  EXPECT_EQ(in.prompt.regional, RegionalFormat::india);
  EXPECT_EQ(in.format.dictionary, s.dictionary);

  // The same settings are changed and used again. Turning e-mail mode off clears the prompt's
  // flag, and naming an output language is what turns translation on.
  s.emailMode = false;
  s.language = "   ";
  s.outputLanguage = "German";
  in = cleanup_inputs("text", app("code.exe"), s);
  EXPECT_FALSE(in.prompt.email);
  EXPECT_EQ(in.format.language, std::nullopt);
  EXPECT_EQ(in.format.bullet, "- ");
  EXPECT_TRUE(in.format.translate);

  in = cleanup_inputs("text", ForegroundApp{}, Settings{});
  EXPECT_EQ(in.format.bullet, "\u2022 ");
  EXPECT_FALSE(in.format.email);
}

TEST(CleanupRoadLocal, WithoutAKeyTheRulesFinishTheText) {
  Settings s;  // provider "local": no key, nothing is sent anywhere
  ASSERT_EQ(get_api_key("local"), "");
  auto five = run_task(clean_up_text("so basically we should ship it", ForegroundApp{}, s));
  EXPECT_EQ(five.source, TextSource::rules);
  EXPECT_THAT(five.text, Not(HasSubstr("basically")));

  // The fast road still edits: the full stop of this short phrase is dropped.
  auto fast = run_task(clean_up_text("Sounds good.", ForegroundApp{}, s));
  EXPECT_EQ(fast.source, TextSource::fast);
  EXPECT_EQ(fast.text, "Sounds good");

  // Empty text does not count as fast; it passes through the rules.
  EXPECT_EQ(run_task(clean_up_text("", ForegroundApp{}, s)).source, TextSource::rules);
}

// The road with a cloud provider: the fake provider stands in for "custom", whose key is read
// from the private keyring of scripts/test (every test stores the same key and none removes it).
class CleanupRoadCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check must come before store_api_key. Skipping returns from SetUp, so without one of
    // the two variables no key is written to a keyring, and the test body does not run.
    if (!std::getenv("QUINTAVA_KEYRING_HOME") && !std::getenv("QUINTAVA_CREDENTIAL_TESTS"))
      GTEST_SKIP() << "needs the private keyring of scripts/test";
    store_api_key("custom", "sk-fake-custom");
    settings.provider = "custom";
    settings.baseUrl = fake.base_url();
    settings.cleanupModel = "clean-model";
    settings.smartModel = "smart-model";
  }
  nlohmann::json only_request() {
    // The expectation does not end the test, so an empty list is answered with a null JSON value
    // instead of an index out of range. It counts all requests since the fixture was made, so it
    // suits tests that make a single call.
    auto requests = fake.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? nlohmann::json() : requests[0].json();
  }

  FakeOpenAi fake;
  Settings settings;
};

TEST_F(CleanupRoadCloud, TheFastRoadSendsNothing) {
  auto result = run_task(clean_up_text("Sounds good.", ForegroundApp{}, settings));
  EXPECT_EQ(result.source, TextSource::fast);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CleanupRoadCloud, AnAcceptedReplyIsFormattedAndLabelledCloud) {
  fake.script("/chat/completions", {{200, chat_reply("We should ship the new build on Friday.")}});

  auto result = run_task(clean_up_text("um we should ship the new build on friday", app("slack.exe", "general"), settings));

  EXPECT_EQ(result.source, TextSource::cloud);
  EXPECT_EQ(result.text, "We should ship the new build on Friday.");
  auto body = only_request();
  EXPECT_EQ(body["model"], "clean-model");
  EXPECT_EQ(body["temperature"], 0.1);
  // The model gets the transcript as spoken, with the "um" still in it.
  EXPECT_EQ(body["messages"][1]["content"], "<transcript>\num we should ship the new build on friday\n</transcript>");
  EXPECT_THAT(body["messages"][0]["content"].get<std::string>(),
              HasSubstr("The text will be typed into App (window: general)."));
}

TEST_F(CleanupRoadCloud, ARejectedReplyFallsBackToRulesOnTheTextSentToTheModel) {
  // The model answers the question instead of editing it: no "?" in the reply.
  fake.script("/chat/completions", {{200, chat_reply("The meeting is at 3 pm.")}});

  // Two things are tested at once: a question answered with a statement must be refused, and the
  // spoken code term must already be "userName" both in the request and in the text the rules then
  // finish.
  auto result = run_task(clean_up_text("what time is the camel case user name meeting", ForegroundApp{}, settings));

  EXPECT_EQ(result.source, TextSource::rules);
  EXPECT_THAT(result.text, Not(HasSubstr("3 pm")));
  EXPECT_THAT(result.text, HasSubstr("userName"));  // the code terms ran before the model and the rules
  EXPECT_THAT(result.text, HasSubstr("?"));
  EXPECT_THAT(only_request()["messages"][1]["content"].get<std::string>(), HasSubstr("userName"));
}

TEST_F(CleanupRoadCloud, AnOutputLanguageUsesTheSmartModelWithoutSpokenEnglishFixes) {
  settings.outputLanguage = "German";
  std::string reply = "Ich habe zwei Brüder und wir wohnen seit zwei Tagen zusammen in der schönen Stadt Berlin.";
  fake.script("/chat/completions", {{200, chat_reply(reply)}});

  // Makes sure the English fixes would change this sentence. Only then does the unchanged
  // transcript in the request prove that they were left out.
  ASSERT_NE(fix_spoken_english("I am having two brothers"), "I am having two brothers");

  auto result = run_task(clean_up_text("I am having two brothers", ForegroundApp{}, settings));

  EXPECT_EQ(result.source, TextSource::cloud);  // longer than twice the transcript: the translate check
  EXPECT_THAT(result.text, HasSubstr("Brüder"));
  auto body = only_request();
  EXPECT_EQ(body["model"], "smart-model");
  EXPECT_EQ(body["messages"][1]["content"], "<transcript>\nI am having two brothers\n</transcript>");
}

TEST_F(CleanupRoadCloud, FailedCallsEndOnTheRules) {
  // A refused key, a server error and a successful status with an unreadable body must all end the
  // same way.
  const std::vector<testing::ScriptedReply> replies = {{401, "bad key"}, {500, "down"}, {200, "not json", "text/plain"}};
  for (const auto& reply : replies) {
    fake.script("/chat/completions", {reply});
    auto result = run_task(clean_up_text("um we should ship the new build on friday", ForegroundApp{}, settings));
    EXPECT_EQ(result.source, TextSource::rules) << reply.body;
    // The small "friday" tells this from a model's answer: the rules drop the "um" and set the
    // first capital, no more.
    EXPECT_EQ(result.text, "We should ship the new build on friday") << reply.body;
  }
  // Nothing listens on this port, so here the connection itself fails and there is no status to
  // read.
  settings.baseUrl = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  EXPECT_EQ(run_task(clean_up_text("um we should ship it today", ForegroundApp{}, settings)).source, TextSource::rules);
}

TEST_F(CleanupRoadCloud, EmailAndMarkdownApplicationsShapeThePromptAndTheLists) {
  // A failing reply is enough, since the request is recorded anyway and only its prompt is of
  // interest.
  fake.script("/chat/completions", {{429, "limited"}});
  // E-mail mode is not set here, so the prompt's e-mail part relies on that setting being on by
  // default.
  auto mail = run_task(clean_up_text("hi anna thanks for the notes see you monday", app("outlook.exe"), settings));
  EXPECT_EQ(mail.source, TextSource::rules);
  EXPECT_THAT(only_request()["messages"][0]["content"].get<std::string>(), HasSubstr("\nThis is an e-mail"));

  // Fresh settings use the local provider, so these two calls do not reach the fake and the lists
  // come from the rules alone.
  Settings local;  // the rules road with a spoken list, in a Markdown editor and in a plain one
  auto markdown = run_task(clean_up_text("bullet point apples bullet point pears", app("code.exe"), local));
  auto plain = run_task(clean_up_text("bullet point apples bullet point pears", app("notepad.exe"), local));
  EXPECT_THAT(markdown.text, HasSubstr("- "));
  EXPECT_THAT(markdown.text, Not(HasSubstr("\u2022")));
  EXPECT_THAT(plain.text, HasSubstr("\u2022 "));
}

}  // namespace
}  // namespace quintava
