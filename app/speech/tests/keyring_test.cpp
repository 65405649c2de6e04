// The engine check reads the provider's key from a real keyring that restarts, stays locked or is
// gone: gnome-keyring on a session bus of the test's own (the suite's keyring is left alone).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/platform.h"
#include "platform/machine/secret_service_credentials.h"
#include "records/credentials.h"
#include "speech/api.h"
#include "testing/private_keyring.h"
#include "testing/settings_test_support.h"

namespace quintava {
namespace {

bool installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(KeyringUnderTheEngineCheck, TheKeyIsReadAfterARestartAndALockedOrSilentKeyringIsSaidSo) {
  if (!installed("gnome-keyring-daemon") || !installed("dbus-daemon") || !installed("dbus-send"))
    GTEST_SKIP() << "needs gnome-keyring-daemon and dbus-daemon (scripts/bootstrap installs them)";
  testing_support::TempDir folder;
  testing_support::DataFolders folders{folder.path()};  // no offline model: only the key can serve
  testing::PrivateKeyring keyring(folder.path());
  ASSERT_TRUE(keyring.ready()) << keyring.log();
  ASSERT_TRUE(keyring.start(true)) << keyring.log();
  const auto saved = platform::current().credentials;
  platform::current().credentials = std::make_shared<platform::SecretServiceCredentials>();
  Settings settings;
  settings.provider = "groq";
  ASSERT_EQ(store_api_key("groq", "gsk-kept"), std::nullopt);
  ASSERT_EQ(read_provider_key(settings).key, "gsk-kept");

  struct Step {
    const char* name;
    std::function<bool()> change;
    std::string key;
    std::optional<std::string_view> refusal;
  };
  const std::vector<Step> steps = {
      {"the daemon restarted: the program reads the key from the new one", [&] { return keyring.start(true); },
       "gsk-kept", std::nullopt},
      {"restarted and not unlocked", [&] { return keyring.start(false); }, "",
       "Unlock your keyring: your API key is kept there"},
      {"no daemon at all", [&] { keyring.end(); return true; }, "",
       "Your keyring isn't answering, so your API key can't be read"},
      {"back and unlocked", [&] { return keyring.start(true); }, "gsk-kept", std::nullopt},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.change()) << step.name;
    const ProviderKeyRead read = read_provider_key(settings);
    EXPECT_EQ(read.key, step.key) << step.name;
    EXPECT_EQ(speech_engine_refusal(settings, read), step.refusal) << step.name;
  }
  // With nothing stored the refusal still asks for an engine.
  ASSERT_EQ(store_api_key("groq", ""), std::nullopt);
  EXPECT_EQ(speech_engine_refusal(settings), "Choose a speech engine in Settings: offline, or a free Groq key");
  platform::current().credentials = saved;
}

}  // namespace
}  // namespace quintava
