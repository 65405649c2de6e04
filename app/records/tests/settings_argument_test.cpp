/*
 * Checks how a command's arguments, already parsed as JSON, become a settings record or an error
 * text. The table tests go through from_page, which fixes the command name and the key, so a row
 * holds just the page's JSON and the outcome wanted. Accepted rows compare whole records, so a
 * field that strays from its default fails as well, and rejected rows compare the full message.
 * The last test leaves JSON aside and compares tone maps directly.
 */
#include "records/settings_argument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quintava {
namespace {

json::ReadResult<Settings> from_page(const std::string& arguments) {
  return settings_from_argument("save_settings", "settings", nlohmann::json::parse(arguments));
}

// Both names repeat the ones from_page passes in, so the two must change together. Every rejected
// row expects this prefix before its own reason, even where the key is absent.
constexpr const char* kPrefix = "invalid args `settings` for command `save_settings`: ";

TEST(SettingsArgument, ReadsBothFormsWithDefaults) {
  Settings three;
  // Position picks the field in the array form: three elements fill talkKeys, talkMode and
  // autoStopHandsFree, and the fields after them keep their defaults.
  three.talkKeys = {"F8"};
  three.talkMode = "toggle";
  three.autoStopHandsFree = false;
  Settings pause;
  // A whole number is accepted for this field, so 3 in the row below must arrive as 3.0.
  pause.handsFreePause = 3.0;
  pause.snippets = {{"brb", "be right back"}};
  const std::pair<const char*, Settings> cases[] = {
      {R"({"settings":{}})", default_settings()},
      {R"({"settings":[]})", default_settings()},
      {R"({"settings":{"zzz":{"a":[1,2]},"Tone":"x"},"other":1})", default_settings()},
      {R"({"settings":[["F8"],"toggle",false]})", three},
      {R"({"settings":{"handsFreePause":3,"snippets":[["brb","be right back"]]}})", pause},
  };
  for (const auto& [arguments, expected] : cases) {
    auto read = from_page(arguments);
    // Ends the test on a failed read, because the next line dereferences the value.
    ASSERT_TRUE(read) << arguments << ": " << read.error;
    EXPECT_EQ(*read.value, expected) << arguments;
  }
}

TEST(SettingsArgument, RejectsWithTheCommandErrorText) {
  // The oversized row has 35 elements for 34 fields, and the first 34 suit their fields, so the
  // length alone is at fault.
  const std::pair<const char*, std::string> cases[] = {
      {R"({})", "command save_settings missing required key settings"},
      {R"({"Settings":{}})", "command save_settings missing required key settings"},
      {R"({"settings":null})", "invalid type: null, expected struct Settings"},
      {R"({"settings":true})", "invalid type: boolean `true`, expected struct Settings"},
      {R"({"settings":2})", "invalid type: integer `2`, expected struct Settings"},
      {R"({"settings":"x"})", "invalid type: string \"x\", expected struct Settings"},
      {R"({"settings":{"tone":"Casual"}})",
       "unknown variant `Casual`, expected one of `formal`, `casual`, `veryCasual`, `prompt`"},
      {R"({"settings":{"appTones":{"slack.exe":"Casual"}}})",
       "unknown variant `Casual`, expected one of `formal`, `casual`, `veryCasual`, `prompt`"},
      {R"({"settings":{"language":null}})", "invalid type: null, expected a string"},
      {R"({"settings":{"snippets":[["a"]]}})", "invalid length 1, expected struct Snippet with 2 elements"},
      {R"({"settings":{"snippets":[["a","b","c"]]}})", "invalid length 3, expected struct Snippet with 2 elements"},
      // Members are met in key order: baseUrl's fault is named before tone's.
      {R"({"settings":{"tone":"x","baseUrl":null}})", "invalid type: null, expected a string"},
      {R"({"settings":[[],"",true,2.5,"","","","","","","","casual",{},true,true,true,"cleanUp","none",[],[],)"
       R"("","","","","",1.0,true,true,[],true,false,false,true,true,true]})",
       "invalid length 35, expected struct Settings with at most 34 elements"},
  };
  for (const auto& [arguments, reason] : cases) EXPECT_EQ(from_page(arguments).error, kPrefix + reason) << arguments;
}

TEST(SettingsArgument, AppTonesEquality) {
  AppTones empty, a{{"slack.exe", Tone::casual}, {"code.exe", Tone::prompt}};
  AppTones same_other_order;
  same_other_order.emplace("code.exe", Tone::prompt);
  same_other_order.emplace("slack.exe", Tone::casual);
  // Same size and tones as a; just the case of one key differs, and that is enough to make the
  // maps unequal.
  AppTones other_case{{"Slack.exe", Tone::casual}, {"code.exe", Tone::prompt}};
  AppTones other_tone{{"slack.exe", Tone::formal}, {"code.exe", Tone::prompt}};
  // Compared in both directions below: looking up each entry of a in more finds them all, so the
  // extra entry must count too.
  AppTones more = a;
  more.emplace("mail.exe", Tone::formal);
  EXPECT_TRUE(app_tones_equal(empty, empty));
  EXPECT_TRUE(app_tones_equal(a, same_other_order));
  EXPECT_FALSE(app_tones_equal(a, other_case));
  EXPECT_FALSE(app_tones_equal(a, other_tone));
  EXPECT_FALSE(app_tones_equal(a, more));
  EXPECT_FALSE(app_tones_equal(more, a));
  EXPECT_FALSE(app_tones_equal(empty, a));
}

}  // namespace
}  // namespace quintava
