// A keyring that hangs (gnome-keyring on a session bus of the test's own, stopped with SIGSTOP: it
// keeps its name and answers nothing) holds the keyring's lane and nothing else: the history is read
// while the keyring's commands still wait, and the key test and the engine check say the keyring
// does not answer instead of asking for a key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

#include "platform/machine/secret_service_credentials.h"
#include "records/credentials.h"
#include "records/history.h"
#include "records/keyring_lane.h"
#include "shell/tests/shell_test_support.h"
#include "speech/api.h"
#include "testing/private_keyring.h"

namespace quintava {
namespace {

using nlohmann::json;

bool program_installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

class HungKeyring : public shell_testing::ShellTest {
 protected:
  // Made before the test first uses the session bus, which is then the keyring's own.
  testing::PrivateKeyring keyring_{root_.path()};
};

TEST_F(HungKeyring, HoldsOnlyItsLaneAndIsSaidNotToAnswer) {
  if (!program_installed("gnome-keyring-daemon") || !program_installed("dbus-daemon"))
    GTEST_SKIP() << "needs gnome-keyring-daemon and dbus-daemon (scripts/bootstrap installs them)";
  ASSERT_TRUE(keyring_.ready()) << keyring_.log();
  ASSERT_TRUE(keyring_.start(true)) << keyring_.log();
  platform::current().credentials = std::make_shared<platform::SecretServiceCredentials>();
  ASSERT_EQ(store_api_key("groq", "gsk-kept"), std::nullopt);
  Item dictated;
  dictated.id = "kept";
  dictated.text = "Still here.";
  ASSERT_EQ(save_history({dictated}), std::nullopt);
  Settings settings;
  settings.provider = "groq";
  const AppState state = make_app_state(settings);
  const CommandTable table = commands();

  keyring_.hang(true);
  constexpr int kCalls = 40;
  std::vector<std::shared_future<bool>> answered;  // each call's: whether it resolved
  for (int i = 0; i < kCalls; ++i) {
    auto promise = std::make_shared<std::promise<bool>>();
    answered.push_back(promise->get_future().share());
    platform::Reply reply("key_status", [promise](bool ok, const json&) { promise->set_value(ok); });
    ASSERT_TRUE(invoke_handler(table, context(state), {"key_status", json{{"provider", "groq"}}, "settings", reply}));
  }
  const auto waiting = [&] {
    int count = 0;
    for (const auto& one : answered)
      if (one.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ++count;
    return count;
  };

  // The history is answered while the calls that reached the keyring still wait for it.
  auto history = call(table, "get_history", json::object(), state);
  ASSERT_TRUE(history.ok) << history;
  ASSERT_EQ(history.value.size(), 1u);
  EXPECT_EQ(history.value[0]["text"], "Still here.");
  EXPECT_GE(waiting(), static_cast<int>(kKeyringThreads + kKeyringWaiting));

  // With the lane taken by calls that hang, the key is not missing: the keyring does not answer.
  const std::string not_answering = "Your keyring isn't answering, so your API key can't be read";
  auto tested = call(table, "test_key", json::object(), state);
  EXPECT_FALSE(tested.ok);
  EXPECT_EQ(tested.value, not_answering);
  EXPECT_EQ(speech_engine_refusal(settings), not_answering);
  auto stored = call(table, "set_api_key", json{{"provider", "groq"}, {"key", "gsk-new"}}, state);
  EXPECT_FALSE(stored.ok);
  EXPECT_EQ(stored.value, "Couldn't store the API key: the keyring is not answering");
  EXPECT_GE(waiting(), static_cast<int>(kKeyringThreads));

  // Once the keyring runs again every call is answered, and the lane is free for the next.
  keyring_.hang(false);
  for (const auto& one : answered) EXPECT_EQ(one.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_TRUE(shell_testing::eventually([] { return keyring_lane().idle() == keyring_lane().threads(); }));
  EXPECT_EQ(read_provider_key(settings).key, "gsk-kept");
}

}  // namespace
}  // namespace quintava
