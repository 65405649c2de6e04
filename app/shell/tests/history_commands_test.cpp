// The history commands over the real history file in a private data folder.
#include <gtest/gtest.h>

#include "records/history.h"
#include "shell/commands.h"
#include "shell/history_commands.h"
#include "shell/tests/shell_test_support.h"
#include "testing/full_disk.h"

namespace quintava {
namespace {

using nlohmann::json;
using HistoryCommands = shell_testing::ShellTest;

// `raw` differs from `text`, so a mix-up of the two shows in the results. The date is left at its
// default, which the figures for the week rely on.
Item entry(std::string id, std::string text) {
  Item item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.raw = "raw " + item.text;
  return item;
}

// Reads the file itself and not a command's reply, so a deletion counts only once it is stored.
std::vector<std::string> stored_ids() {
  std::vector<std::string> ids;
  for (const auto& item : load_history()) ids.push_back(item.id);
  return ids;
}

// An id that matches no entry is accepted and changes nothing, whereas no id at all clears the
// history. A caller that loses its id on the way would therefore delete everything.
TEST_F(HistoryCommands, DeleteByIdOrAllAndAMissingIdIsLikeNull) {
  const AppState state = make_app_state(default_settings());
  const CommandTable table = commands();
  EXPECT_EQ(call(table, "get_history", json::object(), state).value, json::array()) << "no file yet";

  // save_history returns an error text or nothing, so nullopt means the file was written. The
  // entries keep the order given here, in the file and in the reply.
  ASSERT_EQ(save_history({entry("b", "second"), entry("a", "first")}), std::nullopt);
  auto listed = call(table, "get_history", json::object(), state);
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0]["id"], "b");
  EXPECT_EQ(listed.value[0]["text"], "second");

  EXPECT_TRUE(call(table, "delete_history", json{{"id", "nobody"}}, state).ok);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(call(table, "delete_history", json{{"id", "b"}, {"unread", 1}}, state).ok);
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"a"});

  // The history is stored afresh in each round because the round before has emptied it; otherwise
  // the second form would pass without deleting anything.
  for (const json& all : {json::object(), json{{"id", nullptr}}}) {
    ASSERT_EQ(save_history({entry("c", "third")}), std::nullopt);
    auto deleted = call(table, "delete_history", all, state);
    EXPECT_TRUE(deleted.ok);
    EXPECT_TRUE(deleted.value.is_null());
    // Clearing the history leaves a file with an empty list and does not remove the file.
    EXPECT_EQ(testing_support::read_file(history_path()), "[]");
    EXPECT_EQ(call(table, "get_history", json::object(), state).value, json::array());
  }
}

// The settings window's page of the history: the asked entries as the file holds them, the figures
// of the whole history, and the argument errors of any command.
TEST_F(HistoryCommands, APageOfTheHistoryWithItsFigures) {
  const AppState state = make_app_state(default_settings());
  const CommandTable table = commands();
  ASSERT_EQ(save_history({entry("c", "third one"), entry("b", "second"), entry("a", "first")}), std::nullopt);
  // `from` counts from zero, so 1 skips "c". Only two entries are left for a count of 5, and the
  // page is cut short without an error.
  auto answered = call(table, "history_page", json{{"from", 1}, {"count", 5}}, state);
  ASSERT_TRUE(answered.ok) << answered;
  EXPECT_EQ(answered.value["total"], 3);
  // The words are counted in `text` over all three entries, also the one before the page: 2 + 1 +
  // 1 = 4. Counting `raw` would give 7.
  EXPECT_EQ(answered.value["words"], 4);
  // Without `since` there is no week to count, and the figure is null, not 0.
  EXPECT_TRUE(answered.value["weekWords"].is_null());
  ASSERT_EQ(answered.value["items"].size(), 2u);
  EXPECT_EQ(answered.value["items"][0], json::parse(serialize_history({entry("b", "second")}))[0]);
  // The search ignores case: "FIRST" finds the entry with the text "first".
  auto found = call(table, "history_page", json{{"from", 0}, {"count", 30}, {"query", "FIRST"}, {"since", -1}}, state);
  ASSERT_EQ(found.value["items"].size(), 1u);
  EXPECT_EQ(found.value["items"][0]["id"], "a");
  // The figure covers the whole history and not just the one entry found, so the search does not
  // lower it.
  EXPECT_EQ(found.value["weekWords"], 4) << "every entry is dated 1970-01-01, after -1 ms";

  // A missing `from`, a negative one and a `query` that is no string are all refused. The last two
  // texts stop after the command's name, because only the start of the answer is compared.
  const std::pair<json, std::string> faults[] = {
      {json{{"count", 5}}, "invalid args `from` for command `history_page`: command history_page missing required key from"},
      {json{{"from", -1}, {"count", 5}}, "invalid args `from` for command `history_page`: "},
      {json{{"from", 0}, {"count", 5}, {"query", 7}}, "invalid args `query` for command `history_page`: "},
  };
  for (const auto& [arguments, error] : faults) {
    auto refused = call(table, "history_page", arguments, state);
    EXPECT_FALSE(refused.ok) << arguments;
    EXPECT_TRUE(refused.value.get<std::string>().starts_with(error)) << refused;
  }
}

TEST_F(HistoryCommands, AFailedWriteIsAnswered) {
  // A full disk (a small tmpfs, or an injected failure where this process may not mount).
  testing::FullDisk disk(history_path().parent_path());
  disk.fill();
  const AppState state = make_app_state(default_settings());
  // There is no history yet, but deleting all of it still writes an empty list, so the full disk
  // is noticed and the page gets the error.
  auto answer = call(commands(), "delete_history", json::object(), state);
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("Couldn't save")) << answer;
}

}  // namespace
}  // namespace quintava
