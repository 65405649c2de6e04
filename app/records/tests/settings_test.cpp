/*
 * Pins the JSON text of the settings record in both directions. Default records are compared with
 * the literals below character by character, which fixes key order, number format and layout. A
 * filled record is read from unordered input, written and read again. Two tables then mark the
 * border between input that is tolerated, where absent or unknown keys leave defaults in place,
 * and input that fails the whole read with a named fault. The remaining tests cover field
 * positions, enumeration texts and a number JSON cannot express.
 */
#include "records/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quintava {
namespace {

using ::testing::HasSubstr;

// Key order is the record's field order, which the array form also relies on, so moving a field
// changes both this text and what an array element means. Floats keep a fraction even when whole,
// as in 1.0.
constexpr const char* kDefaultCompact =
    R"({"talkKeys":["ControlLeft","MetaLeft"],"talkMode":"holdOrTap","autoStopHandsFree":true,)"
    R"("handsFreePause":2.5,"provider":"local","baseUrl":"","transcriptionModel":"","cleanupModel":"",)"
    R"("smartModel":"","language":"","outputLanguage":"","tone":"casual","appTones":{},"fixGrammar":true,)"
    R"("smartLists":true,"emailMode":true,"profanity":"cleanUp","regional":"none","dictionary":[],"snippets":[],)"
    R"("customInstructions":"","inputDevice":"","localModel":"small","theme":"fluid","customAccent":"#FF6FB5",)"
    R"("indicatorScale":1.0,"sounds":true,"addTrailingSpace":true,"blockedApps":[],"launchAtLogin":true,)"
    R"("onboarded":false,"shareUsage":false,"offerMeetingNotes":true,"autoStopMeetings":true})";

// Same keys and order as the compact text, with two spaces of indentation, empty lists and maps
// kept on one line, and no newline after the closing brace.
constexpr const char* kDefaultPretty = R"({
  "talkKeys": [
    "ControlLeft",
    "MetaLeft"
  ],
  "talkMode": "holdOrTap",
  "autoStopHandsFree": true,
  "handsFreePause": 2.5,
  "provider": "local",
  "baseUrl": "",
  "transcriptionModel": "",
  "cleanupModel": "",
  "smartModel": "",
  "language": "",
  "outputLanguage": "",
  "tone": "casual",
  "appTones": {},
  "fixGrammar": true,
  "smartLists": true,
  "emailMode": true,
  "profanity": "cleanUp",
  "regional": "none",
  "dictionary": [],
  "snippets": [],
  "customInstructions": "",
  "inputDevice": "",
  "localModel": "small",
  "theme": "fluid",
  "customAccent": "#FF6FB5",
  "indicatorScale": 1.0,
  "sounds": true,
  "addTrailingSpace": true,
  "blockedApps": [],
  "launchAtLogin": true,
  "onboarded": false,
  "shareUsage": false,
  "offerMeetingNotes": true,
  "autoStopMeetings": true
})";

TEST(SettingsRecord, DefaultRecordInBothForms) {
  EXPECT_EQ(serialize_settings_compact(default_settings()), kDefaultCompact);
  EXPECT_EQ(serialize_settings_pretty(default_settings()), kDefaultPretty);
  // Reads the literal and not the serializer's output, so this check does not depend on the
  // writer.
  EXPECT_EQ(*read_settings_json(kDefaultPretty).value, default_settings());
}

TEST(SettingsRecord, FilledRecordRoundTripsInKeyOrder) {
  // Keys in reverse order, nested values, escapes: written back in the record's order.
  auto read = read_settings_json(
      R"({"autoStopMeetings":false,"snippets":[{"text":"Best,\nAda","trigger":"sign off"},["brb","be right back"]],)"
      R"("appTones":{"slack.exe":"veryCasual","code.exe":{"prompt":null}},"indicatorScale":1.25,)"
      R"("dictionary":["Quintava","Kubernetes"],"profanity":"mask","regional":"india","tone":"formal",)"
      R"("handsFreePause":3,"talkKeys":["AltRight"],"customAccent":"#00ff00\u0007"})");
  ASSERT_TRUE(read) << read.error;
  // Refers into read, which must stay alive for the rest of the test.
  const Settings& s = *read.value;
  EXPECT_EQ(s.talkKeys, std::vector<std::string>{"AltRight"});
  EXPECT_EQ(s.handsFreePause, 3.0);
  // The first snippet came as an object with text before trigger, the second as an array. Objects
  // go by key and arrays by position, and both end up as trigger, then text.
  EXPECT_EQ(s.snippets, (std::vector<Snippet>{{"sign off", "Best,\nAda"}, {"brb", "be right back"}}));
  // A tone may be given as a string or as an object whose single key names it with a null value,
  // as code.exe does here.
  EXPECT_EQ(s.appTones, (AppTones{{"slack.exe", Tone::veryCasual}, {"code.exe", Tone::prompt}}));
  EXPECT_EQ(s.regional, RegionalFormat::india);
  EXPECT_FALSE(s.autoStopMeetings);
  // This key is absent from the input, so it shows that a partly filled object keeps the defaults
  // elsewhere.
  EXPECT_EQ(s.provider, "local");

  std::string compact = serialize_settings_compact(s);
  // The input had 3 for the pause; it is held as a double and comes out as 3.0.
  EXPECT_THAT(compact, ::testing::StartsWith(R"({"talkKeys":["AltRight"],"talkMode":"holdOrTap",)"
                                             R"("autoStopHandsFree":true,"handsFreePause":3.0,)"));
  // The input named slack.exe first; the output puts code.exe first, and writes its tone as a
  // plain string whichever form was read.
  EXPECT_THAT(compact, HasSubstr(R"("tone":"formal","appTones":{"code.exe":"prompt","slack.exe":"veryCasual"},)"));
  EXPECT_THAT(compact, HasSubstr(R"("snippets":[{"trigger":"sign off","text":"Best,\nAda"},)"
                                 R"({"trigger":"brb","text":"be right back"}])"));
  // The control character is written as an escape again, since JSON allows no raw control
  // characters inside strings.
  EXPECT_THAT(compact, HasSubstr(R"("customAccent":"#00ff00\u0007","indicatorScale":1.25,)"));
  EXPECT_EQ(*read_settings_json(compact).value, s);
  EXPECT_EQ(*read_settings_json(serialize_settings_pretty(s)).value, s);
}

TEST(SettingsRecord, ReadsWhatItMayAndKeepsDefaults) {
  Settings only_keys = default_settings();
  only_keys.talkKeys = {"F9"};
  // These three fields hold free text: spaces, an empty string and an unfamiliar name are kept as
  // they are, unlike tone, profanity and regional, which accept a fixed set.
  Settings odd_texts = default_settings();
  odd_texts.provider = " Groq ";
  odd_texts.talkMode = "";
  odd_texts.theme = "neon";
  // Unknown keys are skipped with whatever they contain, even when repeated, and TalkKeys counts
  // as unknown because case matters. Inside appTones a repeated key is no fault: a.exe is formal,
  // then casual, and the last one stays.
  const std::pair<const char*, Settings> cases[] = {
      {"{}", default_settings()},
      {"[]", default_settings()},
      {" \t\r\n{\"unknown\":{\"deep\":[1,{\"x\":null}]},\"unknown\":2,\"TalkKeys\":[\"F9\"]}\n ", default_settings()},
      {R"([["F9"]])", only_keys},
      {R"({"provider":" Groq ","talkMode":"","theme":"neon"})", odd_texts},
      {R"({"tone":{"casual":null}})", default_settings()},
      {R"({"appTones":{"a.exe":"formal","a.exe":"casual"},"appTones2":1})",
       [] {
         Settings s;
         s.appTones = {{"a.exe", Tone::casual}};
         return s;
       }()},
  };
  for (const auto& [text, expected] : cases) {
    auto read = read_settings_json(text);
    ASSERT_TRUE(read) << text << ": " << read.error;
    EXPECT_EQ(*read.value, expected) << text;
  }
}

TEST(SettingsRecord, FaultsFailTheWholeRead) {
  // A known field given twice fails even when both values agree, and null does not stand for the
  // default. 1e999 is valid JSON but exceeds the range of a double, which ends near 1.8e308. Text
  // after the closing brace fails too, while the whitespace in the table above is accepted.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"talkMode":"hold","talkMode":"hold"})", "duplicate field `talkMode`"},
      {R"({"talkKeys":null})", "invalid type: null"},
      {R"({"baseUrl":null})", "invalid type: null"},
      {R"({"sounds":null})", "invalid type: null"},
      {R"({"indicatorScale":null})", "invalid type: null"},
      {R"({"handsFreePause":"3"})", "expected f64"},
      {R"({"handsFreePause":1e999})", "number overflow"},
      {R"({"tone":"Casual"})", "unknown variant `Casual`, expected one of `formal`, `casual`, `veryCasual`, `prompt`"},
      {R"({"profanity":"clean"})", "unknown variant `clean`, expected one of `cleanUp`, `mask`, `keep`"},
      {R"({"regional":"IN"})", "unknown variant `IN`, expected one of `none`, `india`, `us`, `uk`"},
      {R"({"appTones":{"a.exe":"Formal"}})", "unknown variant `Formal`"},
      {R"({"snippets":[{"trigger":"x"}]})", "missing field `text`"},
      {R"({"snippets":[{"trigger":"x","text":5}]})", "invalid type: integer `5`, expected a string"},
      {R"({"snippets":[{"trigger":"x","text":"y","text":"z"}]})", "duplicate field `text`"},
      {R"({"snippets":[["x"]]})", "invalid length 1, expected struct Snippet with 2 elements"},
      {R"({"snippets":[["x","y","z"]]})", "invalid length 3"},
      {R"({"snippets":["x"]})", "expected struct Snippet"},
      {R"({"dictionary":["a",1]})", "expected a string"},
      {"5", "invalid type: integer `5`, expected struct Settings"},
      {"\"x\"", "expected struct Settings"},
      {"{} x", "syntax error"},
      {"{}{}", "syntax error"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"", "syntax error"},
      {R"({"talkKeys":[],})", "syntax error"},
  };
  for (const auto& [text, fault] : cases) {
    auto read = read_settings_json(text);
    EXPECT_FALSE(read) << text;
    // Matches a part of the message, so wording around the named fault may change without breaking
    // the row.
    EXPECT_THAT(read.error, HasSubstr(fault)) << text;
  }

  // Holds 34 elements, one for each field, and leaves the bracket open so that the checks can
  // close it at once or add one more element.
  std::string long_array = "[[],\"\",true,2.5,\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"casual\",{},true,true,true,"
                           "\"cleanUp\",\"none\",[],[],\"\",\"\",\"\",\"\",\"\",1.0,true,true,[],true,false,false,true,true";
  // Exactly 34 elements is the upper limit and still reads; the 35th turns the same text into a
  // length fault.
  EXPECT_TRUE(read_settings_json(long_array + "]")) << read_settings_json(long_array + "]").error;
  EXPECT_THAT(read_settings_json(long_array + ",true]").error,
              HasSubstr("invalid length 35, expected struct Settings with at most 34 elements"));
}

TEST(SettingsRecord, FieldIndexAndEnumerationTexts) {
  // Positions count from zero in record order, so the last of the 34 fields has index 33. A field
  // inserted earlier shifts these numbers.
  EXPECT_EQ(settings_field_index("talkKeys"), 0u);
  EXPECT_EQ(settings_field_index("appTones"), 12u);
  EXPECT_EQ(settings_field_index("autoStopMeetings"), 33u);
  // An unknown name must give no value and not 0, because 0 is the index of talkKeys.
  EXPECT_EQ(settings_field_index("talkkeys"), std::nullopt);
  EXPECT_EQ(settings_field_index(""), std::nullopt);

  // Goes from text to tone and back for each entry, so a new tone is covered as soon as it is
  // listed in kToneTexts.
  for (std::size_t i = 0; i < kToneTexts.size(); ++i) {
    EXPECT_EQ(tone_text(*tone_variant(kToneTexts[i]).value), kToneTexts[i]);
  }
  EXPECT_EQ(*profanity_variant("keep").value, Profanity::keep);
  EXPECT_EQ(*regional_variant("uk").value, RegionalFormat::uk);
  EXPECT_EQ(tone_variant("VeryCasual").error,
            "unknown variant `VeryCasual`, expected one of `formal`, `casual`, `veryCasual`, `prompt`");
}

TEST(SettingsRecord, NonFiniteFloatIsWrittenAsNullAndDoesNotReadBack) {
  Settings s;
  // JSON has no notation for infinity, so the writer puts null in its place.
  s.indicatorScale = std::numeric_limits<double>::infinity();
  std::string text = serialize_settings_compact(s);
  EXPECT_THAT(text, HasSubstr(R"("indicatorScale":null,)"));
  // null is not accepted for a float, and one fault fails the whole read, so the other fields of
  // this text are not recovered either.
  EXPECT_FALSE(read_settings_json(text));
}

}  // namespace
}  // namespace quintava
