// The history as the settings window asks for it a page at a time: the pages' word count and search
// form, the pages with their figures, and the kept list following every change of the file.
#include "records/history_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "testing/full_disk.h"
#include "testing/settings_test_support.h"

namespace quintava {
namespace {

using Json = nlohmann::json;
using testing_support::DataFolders;
using testing_support::TempDir;
using testing_support::write_file;

Item dictated(std::string id, std::string text, std::string date = "2025-03-04T05:06:07Z", double seconds = 1) {
  Item item;
  item.id = std::move(id);
  item.date = *parse_rfc3339(date);
  item.raw = "raw of " + text;
  item.text = std::move(text);
  item.engine = "cloud";
  item.seconds = seconds;
  item.mode = "dictation";
  return item;
}

std::vector<std::string> ids(const Json& reply) {
  std::vector<std::string> out;
  for (const auto& item : reply["items"]) out.push_back(item["id"]);
  return out;
}

Json page(const HistoryPageAsk& ask) { return Json::parse(history_page_reply(*history_view(), ask)); }

TEST(HistoryPages, WordsAreCountedAndTextsFoldedAsThePagesDo) {
  const std::pair<const char*, std::uint64_t> counts[] = {
      {"", 0},
      {" \t\n\v\f\r", 0},
      {"three small words", 3},
      {"one\u00A0two\u2003three\u3000four\uFEFFfive\u2028six", 6},
      {"one\u0085two", 1},  // NEL is Unicode white space but not the pages' \s
      {"  lead and trail  ", 3},
      {"emoji \U0001F600 counts", 3},
  };
  for (const auto& [text, words] : counts) EXPECT_EQ(page_word_count(text), words) << text;

  const std::pair<const char*, const char*> folds[] = {
      {"Budget Q3", "budget q3"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευσ"},  // the final sigma as σ
      {"ς", "σ"},
      {"İstanbul", "i\u0307stanbul"},
      {"Straße", "straße"},
      {"ÉCOLE", "école"},
  };
  for (const auto& [text, folded] : folds) EXPECT_EQ(fold_for_search(text), folded) << text;

  Item item = dictated("a", "Ship the Budget");
  item.raw = "ship the budget um";
  const std::pair<const char*, bool> queries[] = {
      {"budget", true}, {"budget um", true}, {"budget ship", true},  // across the text and what was heard
      {"the budget", true}, {"budgetship", false}, {"report", false}, {"", true},
  };
  for (const auto& [query, hit] : queries) EXPECT_EQ(history_item_matches(item, query), hit) << query;
}

class HistoryView : public ::testing::Test {
 protected:
  TempDir root_;
  DataFolders folders_{root_.path()};
};

TEST_F(HistoryView, APageHoldsTheAskedEntriesAndTheWholeHistorysFigures) {
  std::vector<Item> items;
  for (int i = 0; i < 250; ++i)
    items.push_back(dictated("e" + std::to_string(i), i % 10 == 0 ? "budget talk " + std::to_string(i) : "four words here now",
                             "2025-03-04T05:06:07.123Z", 0.5));
  items[3].date = *parse_rfc3339("2025-03-11T05:06:07.124Z");  // a millisecond after the week's start
  items[4].date = *parse_rfc3339("2025-03-11T05:06:07.123999Z");  // at it, to the millisecond
  ASSERT_EQ(save_history(items), std::nullopt);
  const double week_start = 1741669567123;  // 2025-03-11T05:06:07.123Z

  const Json first = page({0, 20, std::nullopt, week_start});
  EXPECT_EQ(first["total"], 250);
  EXPECT_EQ(first["words"], 225 * 4 + 25 * 3);
  EXPECT_EQ(first["seconds"], 125.0);
  EXPECT_EQ(first["weekWords"], 4) << "the entry dated at the week's start, to the millisecond, is not in it";
  ASSERT_EQ(first["items"].size(), 20u);
  EXPECT_EQ(first["items"][0], Json::parse(serialize_history({items[0]}))[0]);

  const std::pair<HistoryPageAsk, std::vector<std::string>> asks[] = {
      {{240, 20, std::nullopt, std::nullopt}, {"e240", "e241", "e242", "e243", "e244", "e245", "e246", "e247", "e248", "e249"}},
      {{250, 20, std::nullopt, std::nullopt}, {}},
      {{0, 3, "BUDGET", std::nullopt}, {"e0", "e10", "e20"}},
      {{3, 2, "budget", std::nullopt}, {"e30", "e40"}},
      {{1, 2, "budget", std::nullopt}, {"e10", "e20"}},  // back to hits the last page went past
      {{0, 30, "talk 24", std::nullopt}, {"e240"}},
      {{0, 30, "nothing like it", std::nullopt}, {}},
  };
  for (const auto& [ask, expected] : asks) {
    const Json reply = page(ask);
    EXPECT_EQ(ids(reply), expected) << ask.from << " " << ask.count << " " << ask.query.value_or("");
    EXPECT_EQ(reply["total"], 250);
    EXPECT_TRUE(reply["weekWords"].is_null());
  }
}

// Long entries: a page stops once it holds kHistoryPageBytes (never before its first entry) and says
// that more follow; the next page goes on from there.
TEST_F(HistoryView, APageOfLongEntriesIsCutShortAndSaysSo) {
  const std::string long_text(kHistoryPageBytes / 4 + 1000, 'x');  // with what was heard: over half a page
  std::vector<Item> items{dictated("huge", std::string(kHistoryPageBytes + 1, 'y'))};
  for (int i = 0; i < 5; ++i) items.push_back(dictated("long" + std::to_string(i), long_text));
  ASSERT_EQ(save_history(items), std::nullopt);
  const std::pair<HistoryPageAsk, std::pair<std::vector<std::string>, bool>> asks[] = {
      {{0, 20, std::nullopt, std::nullopt}, {{"huge"}, true}},
      {{1, 20, std::nullopt, std::nullopt}, {{"long0", "long1"}, true}},
      {{3, 20, std::nullopt, std::nullopt}, {{"long2", "long3"}, true}},
      {{5, 20, std::nullopt, std::nullopt}, {{"long4"}, false}},
      {{1, 1, std::nullopt, std::nullopt}, {{"long0"}, false}},
      {{0, 20, "xxx", std::nullopt}, {{"long0", "long1"}, true}},
  };
  for (const auto& [ask, expected] : asks) {
    const Json reply = page(ask);
    EXPECT_EQ(ids(reply), expected.first) << ask.from;
    EXPECT_EQ(reply["more"], expected.second) << ask.from;
  }
}

// The kept list stands for the file's bytes: any change of them, one that keeps the size too, and
// unsaved entries of a full disk are in the next page. So too when the file had stood unchanged for
// an hour before it was read (then its size and time stand for its bytes, without reading them).
TEST_F(HistoryView, ThePagesFollowEveryChangeOfTheHistory) {
  const auto first_texts = [] {
    std::vector<std::string> texts;
    const Json reply = page({0, 10, std::nullopt, std::nullopt});
    for (const auto& item : reply["items"]) texts.push_back(item["text"]);
    return texts;
  };
  using Texts = std::vector<std::string>;
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"Hello.", [] { ASSERT_EQ(save_history({dictated("a", "Hello.")}), std::nullopt); }},
      {"Hallo.", [] { write_file(history_path(), serialize_history({dictated("a", "Hallo.")})); }},  // in place
      {"", [] { write_file(history_path(), "[1]"); }},  // no history
      {"Stored.", [] { ASSERT_EQ(save_history({dictated("a", "Stored.")}), std::nullopt); }},
  };
  for (const bool aged : {false, true}) {
    SCOPED_TRACE(aged ? "an hour old when read" : "just written");
    // Dates the file an hour back, then reads it so.
    const auto read_aged = [&] {
      if (aged && std::filesystem::exists(history_path()))
        std::filesystem::last_write_time(history_path(),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
      (void)first_texts();
    };
    std::filesystem::remove(history_path());
    EXPECT_TRUE(first_texts().empty()) << "no file";
    for (const auto& [text, change] : changes) {
      read_aged();
      change();
      EXPECT_EQ(first_texts(), *text ? Texts{text} : Texts{}) << text;
      const auto kept = history_view();
      EXPECT_EQ(history_view(), kept) << "the same bytes are not read into a list again";
    }
  }

  testing::FullDisk disk(history_path().parent_path());
  ASSERT_EQ(save_history({dictated("a", "Stored.")}), std::nullopt);
  std::filesystem::last_write_time(history_path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(first_texts(), Texts{"Stored."});
  disk.fill();
  ASSERT_TRUE(add_history_entry(dictated("b", "Waiting.")));
  EXPECT_EQ(first_texts(), (Texts{"Waiting.", "Stored."})) << disk.mounted();
  disk.free();
  ASSERT_EQ(flush_unsaved_history(), std::nullopt);
  EXPECT_EQ(first_texts(), (Texts{"Waiting.", "Stored."}));
}

}  // namespace
}  // namespace quintava
