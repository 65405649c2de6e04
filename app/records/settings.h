#pragma once
// The user settings record: 34 fields with their defaults, and its JSON form. The record never
// checks or normalises a value; the parts that use a key give it its meaning.
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "text/text_enums.h"

namespace quintava {


// The texts of each enumeration in declaration order; only these texts are stored or sent.
inline constexpr std::array<std::string_view, 4> kToneTexts{"formal", "casual", "veryCasual", "prompt"};
inline constexpr std::array<std::string_view, 3> kProfanityTexts{"cleanUp", "mask", "keep"};
inline constexpr std::array<std::string_view, 4> kRegionalFormatTexts{"none", "india", "us", "uk"};

std::string_view tone_text(Tone tone);
std::string_view profanity_text(Profanity profanity);
std::string_view regional_format_text(RegionalFormat regional);

// The value whose text equals `text` byte for byte, or the unknown-variant error.
json::ReadResult<Tone> tone_variant(std::string_view text);
json::ReadResult<Profanity> profanity_variant(std::string_view text);
json::ReadResult<RegionalFormat> regional_variant(std::string_view text);

// A text expansion: a transcript equal to `trigger` is replaced by `text`.
struct Snippet {
  std::string trigger;
  std::string text;
  bool operator==(const Snippet&) const = default;
};

// A tone per application, keyed by executable file name (exact bytes). Its order means nothing.
using AppTones = std::map<std::string, Tone>;

// Members are named as their JSON keys and declared in key order; the initialisers are the defaults.
struct Settings {
  std::vector<std::string> talkKeys{"ControlLeft", "MetaLeft"};
  std::string talkMode = "holdOrTap";
  bool autoStopHandsFree = true;
  double handsFreePause = 2.5;
  std::string provider = "local";
  std::string baseUrl;
  std::string transcriptionModel;
  std::string cleanupModel;
  std::string smartModel;
  std::string language;
  std::string outputLanguage;
  Tone tone = Tone::casual;
  AppTones appTones;
  bool fixGrammar = true;
  bool smartLists = true;
  bool emailMode = true;
  Profanity profanity = Profanity::cleanUp;
  RegionalFormat regional = RegionalFormat::none;
  std::vector<std::string> dictionary;
  std::vector<Snippet> snippets;
  std::string customInstructions;
  std::string inputDevice;
  std::string localModel = "small";
  std::string theme = "fluid";
  std::string customAccent = "#FF6FB5";
  double indicatorScale = 1.0;
  bool sounds = true;
  bool addTrailingSpace = true;
  std::vector<std::string> blockedApps;
  bool launchAtLogin = true;
  bool onboarded = false;
  bool shareUsage = false;
  bool offerMeetingNotes = true;
  bool autoStopMeetings = true;

  bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kSettingsFieldCount = 34;

// The default record.
Settings default_settings();

// The position (0-based, key order) of the field that `key` names, byte for byte; nothing for
// any other text. The one key matcher of every settings reader.
std::optional<std::size_t> settings_field_index(std::string_view key);

// A reader node for one record in object or array form; missing fields keep `out`'s values, so
// `out` starts as the default record.
std::unique_ptr<json::Node> settings_from_json(Settings& out);

// One whole JSON text (settings.json): one record with only whitespace around it.
json::ReadResult<Settings> read_settings_json(std::string_view text);

// All 34 keys in order. Compact: no whitespace (the reply of `get_settings`); pretty: two-space
// indent (settings.json).
std::string serialize_settings_compact(const Settings& settings);
std::string serialize_settings_pretty(const Settings& settings);

}  // namespace quintava

template <>
struct quintava::json::Codec<quintava::Tone> {
  static std::unique_ptr<Node> node(Tone& out) { return enum_node(out, kToneTexts, "Tone"); }
  static void write(Writer& w, Tone v) { w.string(tone_text(v)); }
};

template <>
struct quintava::json::Codec<quintava::Profanity> {
  static std::unique_ptr<Node> node(Profanity& out) { return enum_node(out, kProfanityTexts, "Profanity"); }
  static void write(Writer& w, Profanity v) { w.string(profanity_text(v)); }
};

template <>
struct quintava::json::Codec<quintava::RegionalFormat> {
  static std::unique_ptr<Node> node(RegionalFormat& out) {
    return enum_node(out, kRegionalFormatTexts, "RegionalFormat");
  }
  static void write(Writer& w, RegionalFormat v) { w.string(regional_format_text(v)); }
};

namespace quintava {
const json::RecordShape<Snippet>& snippet_shape();
const json::RecordShape<Settings>& settings_shape();
}  // namespace quintava

template <>
struct quintava::json::Codec<quintava::Snippet> : RecordCodec<Snippet, &snippet_shape> {};

template <>
struct quintava::json::Codec<quintava::Settings> : RecordCodec<Settings, &settings_shape> {};
