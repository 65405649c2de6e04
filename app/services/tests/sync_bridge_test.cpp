/*
 * Checks both directions between Settings and a sync Payload. apply_payload_to_settings merges a
 * payload in by adding only what is lacking: held entries keep their spelling and value, and the
 * result says whether anything was added. payload_from_settings builds the payload to send and
 * derives a display name for each application. The last test feeds one function's output to the
 * other to show when that round trip changes nothing.
 */
#include "services/sync_bridge.h"

#include <gtest/gtest.h>

namespace quintava {
namespace {

Payload with_styles(std::vector<Style> styles) { return Payload{1, {}, {}, std::move(styles)}; }

TEST(SyncBridgeTest, WordsAndSnippetsAreAddedUnlessHeldIgnoringAsciiCase) {
  Settings settings;
  settings.dictionary = {"Foo", "\u00C9lan"};
  settings.snippets = {{"BRB", "be right back"}};
  Payload payload{1, {"foo", "FOO", "bar", "Bar", "\u00E9lan"}, {{"brb", "other"}, {"ty", "thanks"}, {"TY", "x"}}, {}};

  EXPECT_TRUE(apply_payload_to_settings(settings, payload));
  EXPECT_EQ(settings.dictionary, (std::vector<std::string>{"Foo", "\u00C9lan", "bar", "\u00E9lan"}));
  EXPECT_EQ(settings.snippets, (std::vector<Snippet>{{"BRB", "be right back"}, {"ty", "thanks"}}));
  EXPECT_FALSE(apply_payload_to_settings(settings, payload));
}

TEST(SyncBridgeTest, StylesAddLowerCasedExecutablesWithAValidTone) {
  struct Case {
    AppTones held;
    std::vector<Style> styles;
    AppTones expected;
  };
  // The lower-cased name is compared with held keys exactly, so a held "Code.exe" does not block
  // "code.exe". An unknown tone is skipped without claiming the key: after "loud", "A.exe" still
  // sets a.exe to veryCasual, and the later "formal" comes too late.
  const Case cases[] = {
      {{}, {{"Code.EXE", "", "formal"}}, {{"code.exe", Tone::formal}}},
      {{}, {{"Code", "", "formal"}, {"code.exe.bak", "", "formal"}, {"exe", "", "formal"}}, {}},
      {{{"Code.exe", Tone::casual}}, {{"code.exe", "", "prompt"}}, {{"Code.exe", Tone::casual}, {"code.exe", Tone::prompt}}},
      {{{"code.exe", Tone::casual}}, {{"CODE.exe", "", "formal"}}, {{"code.exe", Tone::casual}}},
      {{}, {{"a.exe", "", "Formal"}, {"b.exe", "", ""}}, {}},
      {{}, {{"a.exe", "", "loud"}, {"A.exe", "", "veryCasual"}, {"a.exe", "", "formal"}}, {{"a.exe", Tone::veryCasual}}},
      {{}, {{"\u00C9DIT.EXE", "", "casual"}}, {{"\u00E9dit.exe", Tone::casual}}},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.appTones = c.held;
    EXPECT_EQ(apply_payload_to_settings(settings, with_styles(c.styles)), c.expected != c.held);
    EXPECT_EQ(settings.appTones, c.expected);
  }
}

TEST(SyncBridgeTest, PayloadFromSettingsNamesEachApplication) {
  Settings settings;
  settings.dictionary = {"b", "a", "b"};
  settings.snippets = {{"t", "x"}};
  // Repeated ".exe" endings all come off the name, so "setup.exe.exe" gives "setup". The match is
  // case-sensitive, which leaves "Code.EXE" whole.
  settings.appTones = {{"code.exe", Tone::veryCasual},
                       {"setup.exe.exe", Tone::formal},
                       {"Code.EXE", Tone::casual},
                       {".exe", Tone::prompt}};
  Payload payload = payload_from_settings(settings);
  EXPECT_EQ(payload.v, 1u);
  EXPECT_EQ(payload.dictionary, settings.dictionary);
  EXPECT_EQ(payload.snippets, (std::vector<SyncSnippet>{{"t", "x"}}));
  std::map<std::string, Style> by_app;
  for (const auto& style : payload.styles) by_app[style.app] = style;
  ASSERT_EQ(by_app.size(), 4u);
  EXPECT_EQ(by_app["code.exe"], (Style{"code.exe", "code", "veryCasual"}));
  EXPECT_EQ(by_app["setup.exe.exe"].name, "setup");
  EXPECT_EQ(by_app["Code.EXE"].name, "Code.EXE");
  EXPECT_EQ(by_app[".exe"].name, "");

  // The settings' own payload adds only lower-case twins of keys with capitals.
  Settings lower;
  lower.dictionary = {"a"};
  lower.appTones = {{"code.exe", Tone::formal}};
  EXPECT_FALSE(apply_payload_to_settings(lower, payload_from_settings(lower)));
  Settings capital;
  capital.appTones = {{"Code.exe", Tone::formal}};
  EXPECT_TRUE(apply_payload_to_settings(capital, payload_from_settings(capital)));
  EXPECT_EQ(capital.appTones, (AppTones{{"Code.exe", Tone::formal}, {"code.exe", Tone::formal}}));
}

}  // namespace
}  // namespace quintava
