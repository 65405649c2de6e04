// The settings, key and talk-key commands: save_settings' order of effects and its change test,
// the API-key commands against the real credential store, the hotkey pause.
#include <gtest/gtest.h>

#include "base/random.h"
#include "platform/credentials.h"
#include "platform/platform.h"
#include "records/credentials.h"
#include "records/settings_file.h"
#include "shell/commands.h"
#include "shell/settings_commands.h"
#include "shell/tests/shell_test_support.h"
#include "testing/settings_test_support.h"

namespace quintava {
namespace {

using nlohmann::json;

class SettingsCommands : public ::testing::Test {
 protected:
  testing_support::TempDir root_;
  testing_support::DataFolders folders_{root_.path()};
};

Settings with_words(std::vector<std::string> words) {
  Settings s = default_settings();
  s.dictionary = std::move(words);
  s.snippets = {{"sig", "Best, Ana"}, {"addr", "1 Main St"}};
  s.appTones = {{"code.exe", Tone::prompt}, {"slack.exe", Tone::veryCasual}};
  return s;
}

TEST(SavedSettingsChangeTest, OnlyTheSyncedDataCounts) {
  const Settings before = with_words({"Quintava", "Kubernetes"});
  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    bool changed;
  };
  const Case cases[] = {
      {"nothing", [](Settings&) {}, false},
      {"a snippet's text", [](Settings& s) { s.snippets[0].text = "Cheers"; }, false},
      {"a snippet's trigger", [](Settings& s) { s.snippets[1].trigger = "home"; }, false},
      {"a snippet added", [](Settings& s) { s.snippets.push_back({"x", "y"}); }, true},
      {"a snippet removed", [](Settings& s) { s.snippets.pop_back(); }, true},
      {"the words reordered", [](Settings& s) { std::swap(s.dictionary[0], s.dictionary[1]); }, true},
      {"a word's case", [](Settings& s) { s.dictionary[0] = "quintava"; }, true},
      {"a word added", [](Settings& s) { s.dictionary.push_back("Asio"); }, true},
      {"the tones rebuilt in another order",
       [](Settings& s) { s.appTones = {{"slack.exe", Tone::veryCasual}, {"code.exe", Tone::prompt}}; }, false},
      {"a tone", [](Settings& s) { s.appTones["code.exe"] = Tone::formal; }, true},
      {"an application renamed", [](Settings& s) {
         s.appTones.erase("code.exe");
         s.appTones["cursor.exe"] = Tone::prompt;
       }, true},
      {"a tone added", [](Settings& s) { s.appTones["mail.exe"] = Tone::formal; }, true},
      {"fields sync does not carry", [](Settings& s) {
         s.theme = "midnight";
         s.talkKeys = {"F9"};
       }, false},
  };
  for (const auto& c : cases) {
    Settings after = before;
    c.change(after);
    EXPECT_EQ(synced_data_changed(before, after), c.changed) << c.what;
  }
}

TEST_F(SettingsCommands, SaveWritesUploadsHandsOverTheKeysReplacesThenSyncs) {
  const AppState state = make_app_state(with_words({"Quintava"}));
  state.hotkey->with([](HotkeyState& h) { h.paused = true; });
  Settings record = with_words({"Quintava", "Asio"});
  record.talkKeys = {"F9", "AltGr"};
  record.shareUsage = true;

  std::vector<std::string> steps;
  SaveEffects effects;
  effects.send_insights = [&](const Settings& sent) {
    EXPECT_EQ(sent, record);
    EXPECT_EQ(load_settings(), record) << "the file is written first";
    EXPECT_EQ(state.hotkey->copy().keys, (std::vector<std::string>{"ControlLeft", "MetaLeft"}));
    EXPECT_EQ(state.settings->copy().dictionary, std::vector<std::string>{"Quintava"});
    steps.push_back("insights");
  };
  effects.run_sync = [&] {
    EXPECT_EQ(state.hotkey->copy().keys, record.talkKeys);
    EXPECT_EQ(state.settings->copy(), record) << "the run merges into the new record";
    steps.push_back("sync");
  };

  auto answer = save_settings(state, record, effects);
  EXPECT_EQ(answer, Answer(json()));
  EXPECT_EQ(steps, (std::vector<std::string>{"insights", "sync"}));
  EXPECT_TRUE(state.hotkey->copy().paused) << "a save never changes the pause";

  // The same record again: an upload (shareUsage is on) and no sync run.
  steps.clear();
  effects.send_insights = [&](const Settings&) { steps.push_back("insights"); };
  save_settings(state, record, effects);
  EXPECT_EQ(steps, std::vector<std::string>{"insights"});

  // Without shareUsage no upload, though the shared record had it on; empty talk keys are handed on.
  steps.clear();
  record.shareUsage = false;
  record.talkKeys.clear();
  save_settings(state, record, effects);
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(state.hotkey->copy().keys.empty());
}

TEST_F(SettingsCommands, ASyncMergeWhileTheSaveRunsNeitherEscapesTheChangeTestNorOverwritesTheFile) {
  // The page sends the words it last read, with a new theme; a sync run merges another word into
  // the shared record and writes settings.json with it while the save is under way (here, as the
  // save starts the insights upload). The change test compares with the merged record, so a sync
  // run follows and carries the word again; the file holds the saved record, not the merged old one.
  const AppState state = make_app_state(with_words({"Quintava"}));
  Settings record = with_words({"Quintava"});
  record.shareUsage = true;
  record.theme = "midnight";
  bool synced = false;
  SaveEffects effects;
  effects.send_insights = [&](const Settings&) {
    state.settings->with([](Settings& shared) {
      shared.dictionary.push_back("Kubernetes");
      ASSERT_EQ(save_settings_file(shared), std::nullopt);
    });
  };
  effects.run_sync = [&] { synced = true; };
  EXPECT_EQ(save_settings(state, record, effects), Answer(json()));
  EXPECT_TRUE(synced);
  EXPECT_EQ(state.settings->copy(), record);
  EXPECT_EQ(load_settings(), record);
}

TEST_F(SettingsCommands, AFailedWriteIsAnsweredWhileTheNewRecordTakesEffect) {
  // A file where the data folder should be: settings.json cannot be written.
  testing_support::write_file(root_.path() / "config" / "Quintava" / "Quintava", "not a folder");
  const AppState state = make_app_state(default_settings());
  Settings record = with_words({"Asio"});
  record.talkKeys = {"F8"};
  bool synced = false;

  auto answer = save_settings(state, record, {{}, [&] { synced = true; }});

  ASSERT_TRUE(std::holds_alternative<Rejection>(answer));
  EXPECT_TRUE(std::get<Rejection>(answer).text.starts_with("Couldn't save the settings: "));
  EXPECT_EQ(state.settings->copy(), record);
  EXPECT_EQ(state.hotkey->copy().keys, record.talkKeys);
  EXPECT_TRUE(synced);
}

TEST(KeyCommands, KeysAreStoredTrimmedAndBlanksDeleteThem) {
  const std::string provider = "shell-test-" + new_uuid_v4();
  EXPECT_EQ(key_status(provider), Answer(false));
  EXPECT_EQ(set_api_key(provider, "  sk-trimmed \n"), Answer(json()));
  EXPECT_EQ(key_status(provider), Answer(true));
  EXPECT_EQ(get_api_key(provider), "sk-trimmed");
  EXPECT_EQ(set_api_key(provider, " \t "), Answer(json()));
  EXPECT_EQ(key_status(provider), Answer(false));
  EXPECT_EQ(key_status("local"), Answer(false)) << "no provider is treated specially";
}

// A credential store that refuses every change.
class RefusingStore : public platform::Credentials {
 public:
  platform::CredentialRead read(std::string_view, std::string_view) override { return {}; }
  std::optional<std::string> store(std::string_view, std::string_view, std::string_view) override {
    return "the keyring is locked";
  }
  std::optional<std::string> remove(std::string_view, std::string_view) override { return "the keyring is locked"; }
};

TEST(KeyCommands, AStoreFailureIsAnswered) {
  auto real = std::exchange(platform::current().credentials, std::make_shared<RefusingStore>());
  auto stored = set_api_key("groq", "gsk-1");
  auto deleted = set_api_key("groq", "");
  platform::current().credentials = real;
  EXPECT_EQ(stored, Answer(Rejection{"Couldn't store the API key: the keyring is locked"}));
  EXPECT_EQ(deleted, Answer(Rejection{"Couldn't store the API key: the keyring is locked"}));
}

// A keyring that holds every request until the test lets it go, as a hung daemon or one asking for
// its password does.
class StalledKeyring : public platform::Credentials {
 public:
  platform::CredentialRead read(std::string_view, std::string_view) override {
    wait();
    return {};
  }
  std::optional<std::string> store(std::string_view, std::string_view, std::string_view) override {
    wait();
    return std::nullopt;
  }
  std::optional<std::string> remove(std::string_view, std::string_view) override {
    wait();
    return std::nullopt;
  }
  void release() {
    {
      std::lock_guard guard(lock_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  void wait() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return released_; });
  }
  std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
};

using KeyringCommands = shell_testing::ShellTest;

// Every command that reads or writes the keyring, and the sync run a save starts, leave the event
// loop, which draws the windows, free while the keyring holds them; each is answered once it is back.
TEST_F(KeyringCommands, TheEventLoopNeverWaitsForTheKeyring) {
  auto keyring = std::make_shared<StalledKeyring>();
  platform::current().credentials = keyring;
  const AppState state = make_app_state(default_settings());
  const CommandTable table = commands();
  const std::pair<std::string, json> calls[] = {
      {"key_status", {{"provider", "groq"}}},  {"set_api_key", {{"provider", "groq"}, {"key", "gsk-1"}}},
      {"sync_status", json::object()},        {"sync_turn_on", json::object()},
      {"sync_now", json::object()},           {"sync_turn_off", {{"erase", false}}},
      {"save_settings", {{"settings", {{"dictionary", {"Quintava"}}}}}},  // starts a sync run
  };
  std::vector<std::future<bool>> answers;
  for (const auto& [name, payload] : calls) {
    auto answered = std::make_shared<std::promise<bool>>();
    answers.push_back(answered->get_future());
    app_->post([this, &table, &state, name, payload, answered] {
      platform::Reply reply(name, [answered](bool ok, const json&) { answered->set_value(ok); });
      invoke_handler(table, context(state), {name, payload, "settings", reply});
    });
  }
  auto later = std::make_shared<std::promise<void>>();
  app_->post([later] { later->set_value(); });
  EXPECT_EQ(later->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  keyring->release();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(calls[i].first);
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(answers[i].get());
  }
}

}  // namespace
}  // namespace quintava
