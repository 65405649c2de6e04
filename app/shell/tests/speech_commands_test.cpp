// The key test and the sample clean-up, as tasks through the dispatcher, against a loopback fake
// provider.
#include <gtest/gtest.h>

#include "records/credentials.h"
#include "shell/commands.h"
#include "shell/tests/shell_test_support.h"
#include "testing/fake_openai.h"

namespace quintava {
namespace {

using nlohmann::json;
using testing::FakeOpenAi;
using testing::ScriptedReply;

// The fake stands in for the "custom" provider. Tests of the whole suite store the same key for
// "custom" in the private keyring of scripts/test and none removes it.
class SpeechCommands : public shell_testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    store_api_key("custom", "sk-fake-custom");
  }
  AppState custom_provider() {
    Settings s = default_settings();
    s.provider = "custom";
    s.baseUrl = fake_.base_url();
    return make_app_state(s);
  }
  FakeOpenAi fake_;
  CommandTable table_ = commands();
};

TEST_F(SpeechCommands, TestKeySendsOneTinyRequestAndAnyReplyCounts) {
  fake_.script("/chat/completions", {{200, testing::chat_reply("definitely not ok")}});
  auto answer = call(table_, "test_key", json::object(), custom_provider());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "Key works (custom)");

  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authorization, "Bearer sk-fake-custom");
  auto body = requests[0].json();
  EXPECT_EQ(body["model"], "gpt-4o-mini");
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["messages"][0]["content"], "Reply with the single word: ok");
  EXPECT_EQ(body["messages"][1]["content"], "ok");
}

TEST_F(SpeechCommands, TestKeyAnswersTheCloudErrorText) {
  fake_.script("/chat/completions", {{401, R"({"error":"bad key"})"}});
  EXPECT_EQ(call(table_, "test_key", json::object(), custom_provider()).value,
            "Your API key was rejected. Check it in Settings");

  // "local" is no special case: without a key stored under its name nothing is sent.
  const auto sent = fake_.requests().size();
  auto local = call(table_, "test_key", json::object(), make_app_state(default_settings()));
  EXPECT_FALSE(local.ok);
  EXPECT_EQ(local.value, "Add an API key in Settings");
  EXPECT_EQ(fake_.requests().size(), sent);
}

TEST_F(SpeechCommands, TryCleanupAnswersTheFinishedTextAlone) {
  auto rules = call(table_, "try_cleanup", json{{"text", "um so the the meeting is on friday"}},
                    make_app_state(default_settings()));
  ASSERT_TRUE(rules.ok) << rules;
  ASSERT_TRUE(rules.value.is_string());
  EXPECT_EQ(rules.value.get<std::string>().find("um"), std::string::npos) << rules;

}

}  // namespace
}  // namespace quintava
