// The sync commands through the dispatcher, against the loopback sync service.
#include <gtest/gtest.h>

#include <regex>

#include "services/sync_commands.h"
#include "services/sync_state.h"
#include "shell/tests/shell_test_support.h"

namespace quintava {
namespace {

using nlohmann::json;
using SyncCommands = shell_testing::ShellTest;

TEST_F(SyncCommands, TurnOnRunsSyncNowAndTurnOffStopsIt) {
  const AppState state = make_app_state(default_settings());
  const CommandTable table = commands();
  // Compared whole, both before the first turn-on and after the turn-off, so turning off must also
  // clear the code and the time of the last sync left by the run in between.
  const json off{{"on", false}, {"code", ""}, {"lastSynced", nullptr}, {"error", nullptr}, {"busy", false}};
  EXPECT_EQ(call(table, "sync_status", json::object(), state).value, off);
  auto now = call(table, "sync_now", json::object(), state);
  EXPECT_TRUE(now.ok && now.value.is_null()) << "nothing runs without a code";
  EXPECT_TRUE(sync_service_.calls().empty());

  auto refused = call(table, "sync_turn_on", json{{"code", "not a code"}}, state);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, kSyncCodeInvalid);

  // An empty object makes a new code, like null; the run it starts reaches the service.
  auto on = call(table, "sync_turn_on", json::object(), state);
  ASSERT_TRUE(on.ok) << on;
  const std::string code = on.value.get<std::string>();
  // Four groups of four digits or capital letters joined by hyphens, 19 characters in all, in the
  // form of "AB12-CD34-EF56-GH78".
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-Z]{4}(-[0-9A-Z]{4}){3}"))) << code;
  // The largest possible bound covers every run begun so far. Without the wait, the status could
  // be read in the middle of the run and the service might not have been called yet.
  sync_state().wait_for_runs_before(std::numeric_limits<std::uint64_t>::max());
  auto status = call(table, "sync_status", json::object(), state).value;
  EXPECT_EQ(status["on"], true);
  EXPECT_EQ(status["code"], code);
  EXPECT_TRUE(status["error"].is_null()) << status;
  EXPECT_FALSE(sync_service_.calls().empty());

  auto turned_off = call(table, "sync_turn_off", json{{"erase", false}}, state);
  EXPECT_TRUE(turned_off.ok && turned_off.value.is_null());
  EXPECT_EQ(call(table, "sync_status", json::object(), state).value, off);
}

TEST_F(SyncCommands, ASaveWhoseSyncedDataChangedStartsARun) {
  const AppState state = make_app_state(default_settings());
  const CommandTable table = commands();
  // Sync has to be on first: without a code no run reaches the service, and the second save below
  // would have nothing to show.
  ASSERT_TRUE(call(table, "sync_turn_on", json::object(), state).ok);
  sync_state().wait_for_runs_before(std::numeric_limits<std::uint64_t>::max());
  // Counted only after the run started by the turn-on has ended; otherwise its remaining calls
  // would be mistaken for the effect of a save.
  const auto before = sync_service_.calls().size();

  // Starting from the shared record, not from fresh defaults, keeps all synced data equal to what
  // the save compares with, so the theme is the sole change.
  Settings same = state.settings->copy();
  same.theme = "midnight";
  ASSERT_TRUE(call(table, "save_settings", json{{"settings", json::parse(serialize_settings_compact(same))}}, state).ok);
  sync_state().wait_for_runs_before(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(sync_service_.calls().size(), before) << "a theme is not synced";

  // Built on the record just saved, so the dictionary alone differs and must be what starts the
  // run. The count from before both saves still serves as the baseline, since the theme's save
  // left it unchanged.
  Settings more = same;
  more.dictionary = {"Quintava"};
  ASSERT_TRUE(call(table, "save_settings", json{{"settings", json::parse(serialize_settings_compact(more))}}, state).ok);
  // The run begins on a blocking thread after the save has answered.
  EXPECT_TRUE(eventually([&] { return sync_service_.calls().size() > before; }));
  EXPECT_EQ(state.settings->copy().dictionary, std::vector<std::string>{"Quintava"});
}

}  // namespace
}  // namespace quintava
