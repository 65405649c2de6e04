#include "records/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/random.h"
#include "platform/platform.h"
#include "platform/machine/secret_service_credentials.h"

namespace quintava {
namespace {

// These tests use the real Secret Service. They run in the private keyring that scripts/test
// starts (or when QUINTAVA_CREDENTIAL_TESTS is set), never against a user's own keyring.
class SettingsCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QUINTAVA_KEYRING_HOME") && !std::getenv("QUINTAVA_CREDENTIAL_TESTS"))
      GTEST_SKIP() << "needs the private keyring of scripts/test";
  }
  void TearDown() override {
    for (const auto& entry : made_) credential_set(entry, "");
  }
  // A provider name of this test alone, so parallel tests never share entries.
  std::string provider(std::string_view name) {
    std::string p = std::string(name) + "-" + new_uuid_v4();
    made_.push_back("api-key-" + p);
    return p;
  }
  std::string entry(std::string_view name) {
    std::string e = std::string(name) + "-" + new_uuid_v4();
    made_.push_back(e);
    return e;
  }
  std::vector<std::string> made_;
};

TEST_F(SettingsCredentials, EntriesPersistAcrossStoreInstances) {
  std::string sync = entry("sync-code");
  std::string value = "line one\nline two \xC3\xA9";
  credential_set(sync, value);
  platform::SecretServiceCredentials fresh;
  auto read = fresh.read(kCredentialService, sync);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.secret, value);
  EXPECT_EQ(credential_get(sync), value);

  credential_set(sync, "second");
  EXPECT_EQ(credential_get(sync), "second");
  credential_set(sync, "");
  EXPECT_EQ(credential_get(sync), "");
  EXPECT_EQ(fresh.read(kCredentialService, sync).secret, std::nullopt);
  // Deleting what is not there does nothing and reports nothing.
  credential_set(sync, "");
  EXPECT_EQ(fresh.remove(kCredentialService, sync), std::nullopt);
}

TEST_F(SettingsCredentials, ApiKeysAreTrimmedAndKeptPerProvider) {
  std::string groq = provider("groq"), openai = provider("openai");
  store_api_key(openai, "sk-open");
  const std::pair<std::string, std::string> cases[] = {
      {"  gsk-1\t\n", "gsk-1"},
      {"\xE3\x80\x80gsk 2\xC2\xA0", "gsk 2"},  // ideographic space and no-break space
      {"  ", ""},
      {"gsk-3", "gsk-3"},
      {"\r\n", ""},
  };
  for (const auto& [key, stored] : cases) {
    store_api_key(groq, key);
    EXPECT_EQ(get_api_key(groq), stored) << key;
    EXPECT_EQ(credential_get("api-key-" + groq), stored);
  }
  EXPECT_EQ(get_api_key(openai), "sk-open");
  EXPECT_EQ(get_api_key(provider("never-written")), "");
}

TEST_F(SettingsCredentials, EntryNamesAreNeverPaths) {
  std::string base = entry("plain");
  std::string dotted = "x/../" + base;
  made_.push_back(dotted);
  credential_set(dotted, "dotted");
  EXPECT_EQ(credential_get(dotted), "dotted");
  EXPECT_EQ(credential_get(base), "");
  credential_set("../" + base, "up");
  made_.push_back("../" + base);
  EXPECT_EQ(credential_get("../" + base), "up");
  EXPECT_EQ(credential_get(base), "");

  // A NUL would cut the name short and reach another entry: no entry is made of such a name.
  std::string groq = provider("groq");
  store_api_key(groq, "kept");
  EXPECT_EQ(api_key_entry(groq + std::string(1, '\0') + "x"), std::nullopt);
  store_api_key(groq + std::string(1, '\0') + "x", "other");
  credential_set("api-key-" + groq + std::string(1, '\0'), "");
  EXPECT_EQ(get_api_key(groq), "kept");
}

}  // namespace
}  // namespace quintava
