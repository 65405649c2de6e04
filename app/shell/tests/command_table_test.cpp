// The command table and the dispatcher: names, argument reading and its errors, reply encoding,
// and task commands that answer in their own time.
#include <gtest/gtest.h>

#include <future>

#include "records/settings_file.h"
#include "shell/commands.h"
#include "shell/tests/shell_test_support.h"

namespace quintava {
namespace {

using shell_testing::PageAnswer;
using Commands = shell_testing::ShellTest;
using nlohmann::json;

// Pins each command's name, its place in the table and whether it answers at once or as a task. A
// new command, a moved row or a handler that becomes a task has to be entered in the expected list
// as well.
TEST(CommandTableRows, EveryCommandWithHowItRuns) {
  std::vector<std::pair<std::string, Runs>> rows;
  for (const auto& row : program_commands(SyncApp{})) rows.emplace_back(row.name, row.runs());
  const std::vector<std::pair<std::string, Runs>> expected{
      {"get_settings", Runs::now}, {"save_settings", Runs::now}, {"key_status", Runs::task},
      {"set_api_key", Runs::task}, {"test_key", Runs::task},     {"key_label", Runs::now},
      {"pause_hotkey", Runs::now}, {"get_history", Runs::task},  {"history_page", Runs::task},
      {"delete_history", Runs::task},
      {"devices", Runs::task},     {"models", Runs::now},        {"download_model", Runs::task},
      {"try_cleanup", Runs::task},  {"get_meetings", Runs::task}, {"delete_meeting", Runs::task},
      {"toggle_meeting", Runs::task}, {"meeting_status", Runs::now}, {"meeting_live", Runs::now},
      {"meeting_catch_up", Runs::task}, {"meeting_ask", Runs::task}, {"meeting_template", Runs::now},
      {"set_meeting_template", Runs::now}, {"rewrite_meeting", Runs::task},
      {"sync_status", Runs::task}, {"sync_turn_on", Runs::task},
      {"sync_now", Runs::task},    {"sync_turn_off", Runs::task},
  };
  // Vectors compare element by element, so an extra row or two swapped rows fail here even when
  // each name is present.
  EXPECT_EQ(rows, expected);
}

// The bounds fit the program's own names: "models" is the shortest with 6 bytes and
// "set_meeting_template" the longest with 20. The two rows added below show that the bounds do not
// stretch to a row pushed into the table.
TEST_F(Commands, OnlyExactNamesOfSixToTwentyBytesAreKnown) {
  const AppState state = make_app_state(default_settings());
  CommandTable table = commands();
  // Rows whose names are outside the table's lengths are never matched.
  table.push_back(command_row("short", [] { return Answer(json("ran")); }));
  table.push_back(command_row("a_name_of_21_bytes_xx", [] { return Answer(json("ran")); }));
  // "model", "short" and the empty name fall below 6 bytes and the last name is one byte over 20.
  // The others have an allowed length and differ from a real name by case, a space or an
  // underscore, so only an exact comparison turns them away.
  for (const char* name : {"Get_settings", "get_settings ", " models", "model", "models_", "", "short",
                           "a_name_of_21_bytes_xx"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(table, name, json::object(), state).value, "unknown");
  }
  // The added rows do not disturb the lookup of the others, and a name exactly at the lower bound
  // of 6 bytes is found.
  EXPECT_TRUE(call(table, "models", json::object(), state).ok);
}

// All cases share one state, so the checks after the loop cover every rejected call together: a
// fault has to be found before the command touches its state or its files.
TEST_F(Commands, ArgumentsAreReadInOrderAndTheFirstFaultRejectsTheCall) {
  const AppState state = make_app_state(default_settings());
  const CommandTable table = commands();
  // A payload of raw bytes has no keys to look up. It gets a text of its own, different from the
  // one for an object that lacks the key.
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  struct Case {
    const char* name;
    platform::Payload payload;
    std::string rejection;  // the whole text, or its start when it ends with "…"
  };
  // An array is read as an object without the key, so ["groq"] does not fill `provider` by
  // position. With provider 7 and key 8 both wrong, only `provider` is reported. A null `paused`
  // is a wrong type, not a missing key. One bad element rejects the whole `keys` list, and a fault
  // deep inside the settings is reported under `settings`. Variant names are matched by case, so
  // `Casual` is not `casual`.
  const Case cases[] = {
      {"key_status", json::object(),
       "invalid args `provider` for command `key_status`: command key_status missing required key provider"},
      {"key_status", bytes,
       "invalid args `provider` for command `key_status`: command key_status expected a value for key provider but "
       "the IPC call used a bytes payload"},
      {"key_status", json::array({"groq"}),
       "invalid args `provider` for command `key_status`: command key_status missing required key provider"},
      {"set_api_key", json::object(),
       "invalid args `provider` for command `set_api_key`: command set_api_key missing required key provider"},
      {"set_api_key", json{{"provider", "groq"}},
       "invalid args `key` for command `set_api_key`: command set_api_key missing required key key"},
      {"set_api_key", json{{"provider", 7}, {"key", 8}},
       "invalid args `provider` for command `set_api_key`: invalid type: integer `7`, expected a string"},
      {"pause_hotkey", json{{"paused", "yes"}},
       "invalid args `paused` for command `pause_hotkey`: invalid type: string \"yes\", expected a boolean"},
      {"pause_hotkey", json{{"paused", nullptr}},
       "invalid args `paused` for command `pause_hotkey`: invalid type: null, expected a boolean"},
      {"key_label", json{{"keys", {"KeyA", 1}}},
       "invalid args `keys` for command `key_label`: invalid type: integer `1`, expected a string"},
      {"delete_history", json{{"id", 5}},
       "invalid args `id` for command `delete_history`: invalid type: integer `5`, expected a string"},
      {"save_settings", json{{"settings", {{"talkMode", 5}}}},
       "invalid args `settings` for command `save_settings`: invalid type: integer `5`, expected a string"},
      {"save_settings", json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"save_settings", json{{"settings", nullptr}},
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct Settings"},
      {"save_settings", json{{"settings", {{"appTones", {{"slack.exe", "Casual"}}}}}},
       "invalid args `settings` for command `save_settings`: unknown variant `Casual`, expected one of `formal`, "
       "`casual`, `veryCasual`, `prompt`"},
      {"save_settings", bytes,
       "invalid args `settings` for command `save_settings`: command save_settings expected a value for key "
       "settings but the IPC call used a bytes payload"},
      {"try_cleanup", json::object(),
       "invalid args `text` for command `try_cleanup`: command try_cleanup missing required key text"},
      {"download_model", json{{"id", false}},
       "invalid args `id` for command `download_model`: invalid type: boolean `false`, expected a string"},
      {"sync_turn_off", json::object(),
       "invalid args `erase` for command `sync_turn_off`: command sync_turn_off missing required key erase"},
      {"sync_turn_on", json{{"code", 5}},
       "invalid args `code` for command `sync_turn_on`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(table, c.name, c.payload, state);
    EXPECT_FALSE(answer.ok);
    // The text is compared as a whole, so a change of wording in the argument errors has to be
    // made here too.
    EXPECT_EQ(answer.value, c.rejection);
  }
  EXPECT_FALSE(state.hotkey->copy().paused) << "a rejected pause_hotkey changes nothing";
  // The settings are read completely before any of them is applied: {"talkMode": 5} fails while
  // the record is being read, and the current settings stay as they were.
  EXPECT_EQ(state.settings->copy(), default_settings()) << "a rejected save_settings changes nothing";
  EXPECT_FALSE(std::filesystem::exists(app_data_dir() / "settings.json")) << "no command wrote a file";
  // This guards the delete_history case above. Without an id that command clears the whole
  // history, so an id of 5 taken for an absent one would have written an emptied file.
  EXPECT_FALSE(std::filesystem::exists(app_data_dir() / "history.json")) << "no command wrote a file";
}

TEST_F(Commands, RepliesAreTheValuesJsonFormsAndUnreadMembersAreIgnored) {
  Settings custom = default_settings();
  // A value other than the default shows that get_settings answers from the running state and not
  // from a fresh default record.
  custom.talkKeys = {"AltGr"};
  const AppState state = make_app_state(custom);
  const CommandTable table = commands();

  auto settings = call(table, "get_settings", json::object(), state);
  ASSERT_TRUE(settings.ok);
  // Every field is in the reply, also those that still have their default, so the page need not
  // know the defaults.
  EXPECT_EQ(settings.value.size(), kSettingsFieldCount);
  EXPECT_EQ(settings.value["talkKeys"], json::array({"AltGr"}));
  // The JSON library compares numbers by value, so a reply of 1 would pass as well as 1.0.
  EXPECT_EQ(settings.value["indicatorScale"], 1.0);

  // The label follows the order of the list: ControlLeft gives "Ctrl" and KeyA gives "A". The
  // member `unread` belongs to no argument and causes no error.
  auto label = call(table, "key_label", json{{"keys", {"ControlLeft", "KeyA"}}, {"unread", {1, 2}}}, state);
  EXPECT_TRUE(label.ok);
  EXPECT_EQ(label.value, "Ctrl + A");

  auto pause = call(table, "pause_hotkey", json{{"paused", true}}, state);
  EXPECT_TRUE(pause.ok);
  // A command with nothing to return answers null and still counts as ok, so its effect has to be
  // looked up in the state.
  EXPECT_TRUE(pause.value.is_null());
  EXPECT_TRUE(state.hotkey->copy().paused);

  auto models = call(table, "models", json::object(), state);
  ASSERT_TRUE(models.ok);
  ASSERT_EQ(models.value.size(), 2u);
  // The parentheses around the expected object keep the commas inside its braces from splitting
  // the macro's arguments.
  EXPECT_EQ(models.value[0], (json{{"id", "small"}, {"label", "Small: quick on any PC"}, {"sizeMb", 190},
                                   {"downloaded", false}}));
  EXPECT_EQ(models.value[1]["id"], "turbo");
}

// A save replaces the whole record and does not merge into the current one. The state starts with
// talk key F9 and a dictionary entry, and after {"talkMode": "hold"} both are back at their
// defaults, so a page has to send everything it wants kept.
TEST_F(Commands, SaveSettingsTakesTheRecordInEitherFormWithDefaultsForWhatIsLeftOut) {
  Settings custom = default_settings();
  custom.talkKeys = {"F9"};
  custom.dictionary = {"Quintava"};
  const AppState state = make_app_state(custom);
  const CommandTable table = commands();
  Settings hold = default_settings();
  hold.talkMode = "hold";
  // In the array form the values are taken in field order, here talkKeys, talkMode and
  // autoStopHandsFree, and the fields after the third get their defaults. Reordering the first
  // fields of the record would change what such a payload means.
  Settings positional = default_settings();
  positional.talkKeys = {"F8"};
  positional.talkMode = "toggle";
  positional.autoStopHandsFree = false;
  const std::pair<json, Settings> cases[] = {
      {json{{"settings", {{"talkMode", "hold"}, {"unknown", {{"any", 1}}}}}}, hold},
      {json{{"settings", {{"F8"}, "toggle", false}}}, positional},
  };
  for (const auto& [payload, expected] : cases) {
    SCOPED_TRACE(payload.dump());
    auto saved = call(table, "save_settings", payload, state);
    EXPECT_TRUE(saved.ok) << saved;
    EXPECT_TRUE(saved.value.is_null());
    EXPECT_EQ(state.settings->copy(), expected);
    // The hotkey keeps its own copy of the talk keys, apart from the settings. A save has to
    // update both, or the old keys would stay in force.
    EXPECT_EQ(state.hotkey->copy().keys, expected.talkKeys);
    // The file is read back right after the answer, so the write has to be finished before the
    // command replies.
    EXPECT_EQ(load_settings(), expected);
  }
}

// A task that answers once `released` is ready, without holding a task worker meanwhile.
Task<Answer> answer_when_released(std::shared_future<void> released, std::string text) {
  auto wait = [released] { released.wait(); };
  // The coroutine is suspended until the wait returns. Its parameters are taken by value and live
  // in its frame, so `text` is still valid when it resumes.
  co_await run_blocking(std::move(wait));
  co_return json(text);
}

// It awaits nothing; the co_return alone makes it a coroutine. The Rejection becomes an answer
// that is not ok and has the text as its value.
Task<Answer> reject_at_once(std::string text) { co_return Rejection{text}; }

TEST_F(Commands, TasksRunOnTheExecutorAndAnswerInTheirOwnOrder) {
  const AppState state = make_app_state(default_settings());
  std::promise<void> release;
  auto released = release.get_future().share();
  const CommandTable table{
      command_row("slow_task", [released](std::string text) { return answer_when_released(released, std::move(text)); },
                  PageArg<std::string>{"text"}),
      command_row("fast_task", reject_at_once, PageArg<std::string>{"text"}),
  };
  // No argument of command_row says how the row runs: it is a task because its handler returns
  // Task<Answer>.
  EXPECT_EQ(table[0].runs(), Runs::task);
  std::promise<PageAnswer> slow_answer;
  auto slow = slow_answer.get_future();
  // A promise takes one value and throws on a second, so the slow command has to answer exactly
  // once.
  platform::Reply reply("slow_task", [&](bool ok, const json& value) { slow_answer.set_value({ok, value}); });
  // The helper `call` returns the answer and so has to wait for it, which would block here until
  // the release. invoke_handler returns true once the command is accepted, before it has answered.
  ASSERT_TRUE(invoke_handler(table, context(state), {"slow_task", json{{"text", "first"}}, "settings", reply}));
  // The test gives up its own copy, so the answer has to come through the one handed over with the
  // call.
  reply = {};

  auto fast = call(table, "fast_task", json{{"text", "second"}}, state);
  EXPECT_FALSE(fast.ok);
  EXPECT_EQ(fast.value, "second");
  // A wait of zero only polls. The second call has been answered while the first is still pending,
  // so one slow task does not hold up the next.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still running";

  release.set_value();
  // The limit turns a lost answer into a failed test instead of one that hangs.
  ASSERT_EQ(slow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto first = slow.get();
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.value, "first");
}

}  // namespace
}  // namespace quintava
