/*
 * Converts the settings record and its three enumerations to and from JSON. One static table of
 * fields, built in `settings_shape`, drives the record's codec, so reading, writing and key lookup
 * share the same keys and order. Each enumeration goes through its text array in both directions:
 * a value indexes the array, and a text is searched for in it. Whole-text reads start from the
 * default record and return an error instead of throwing one of their own.
 */
#include "records/settings.h"

namespace quintava {

namespace {

template <class E, std::size_t N>
json::ReadResult<E> variant_of(std::string_view text, const std::array<std::string_view, N>& texts) {
  // The position of the matching text becomes the enumerator's value, so each array must follow
  // its enumeration's values from 0: "mask" is at index 1 and gives the `Profanity` of value 1.
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) return {static_cast<E>(i), {}};
  return {std::nullopt, json::unknown_variant(text, texts)};
}

}  // namespace

// The array is indexed without a bounds check, so `tone` must be a declared enumerator.
std::string_view tone_text(Tone tone) { return kToneTexts[static_cast<std::size_t>(tone)]; }
std::string_view profanity_text(Profanity profanity) { return kProfanityTexts[static_cast<std::size_t>(profanity)]; }
std::string_view regional_format_text(RegionalFormat regional) {
  return kRegionalFormatTexts[static_cast<std::size_t>(regional)];
}

json::ReadResult<Tone> tone_variant(std::string_view text) { return variant_of<Tone>(text, kToneTexts); }
json::ReadResult<Profanity> profanity_variant(std::string_view text) {
  return variant_of<Profanity>(text, kProfanityTexts);
}
json::ReadResult<RegionalFormat> regional_variant(std::string_view text) {
  return variant_of<RegionalFormat>(text, kRegionalFormatTexts);
}

const json::RecordShape<Snippet>& snippet_shape() {
  // Both keys are marked required, unlike the settings' own fields, which fall back to defaults.
  static const auto fields = std::array{json::field<&Snippet::trigger>("trigger", json::Required),
                                        json::field<&Snippet::text>("text", json::Required)};
  static const json::RecordShape<Snippet> shape{"Snippet", fields, 2};
  return shape;
}

const json::RecordShape<Settings>& settings_shape() {
  using json::field;
  // A row's place is the position that `settings_field_index` gives: "talkKeys" is 0 and "tone" is
  // 11. Moving a row shifts the positions after it.
  static const auto fields = std::array{
      field<&Settings::talkKeys>("talkKeys"),
      field<&Settings::talkMode>("talkMode"),
      field<&Settings::autoStopHandsFree>("autoStopHandsFree"),
      field<&Settings::handsFreePause>("handsFreePause"),
      field<&Settings::provider>("provider"),
      field<&Settings::baseUrl>("baseUrl"),
      field<&Settings::transcriptionModel>("transcriptionModel"),
      field<&Settings::cleanupModel>("cleanupModel"),
      field<&Settings::smartModel>("smartModel"),
      field<&Settings::language>("language"),
      field<&Settings::outputLanguage>("outputLanguage"),
      field<&Settings::tone>("tone"),
      field<&Settings::appTones>("appTones"),
      field<&Settings::fixGrammar>("fixGrammar"),
      field<&Settings::smartLists>("smartLists"),
      field<&Settings::emailMode>("emailMode"),
      field<&Settings::profanity>("profanity"),
      field<&Settings::regional>("regional"),
      field<&Settings::dictionary>("dictionary"),
      field<&Settings::snippets>("snippets"),
      field<&Settings::customInstructions>("customInstructions"),
      field<&Settings::inputDevice>("inputDevice"),
      field<&Settings::localModel>("localModel"),
      field<&Settings::theme>("theme"),
      field<&Settings::customAccent>("customAccent"),
      field<&Settings::indicatorScale>("indicatorScale"),
      field<&Settings::sounds>("sounds"),
      field<&Settings::addTrailingSpace>("addTrailingSpace"),
      field<&Settings::blockedApps>("blockedApps"),
      field<&Settings::launchAtLogin>("launchAtLogin"),
      field<&Settings::onboarded>("onboarded"),
      field<&Settings::shareUsage>("shareUsage"),
      field<&Settings::offerMeetingNotes>("offerMeetingNotes"),
      field<&Settings::autoStopMeetings>("autoStopMeetings"),
  };
  // Stops the build when rows and count differ. It doesn't look at the struct, so a new member
  // needs its own row too.
  static_assert(fields.size() == kSettingsFieldCount);
  static const json::RecordShape<Settings> shape{"Settings", fields, 0};
  return shape;
}

Settings default_settings() { return Settings{}; }

std::optional<std::size_t> settings_field_index(std::string_view key) { return settings_shape().index_of(key); }

// The node fills `out` itself, so `out` must outlive it.
std::unique_ptr<json::Node> settings_from_json(Settings& out) { return json::Codec<Settings>::node(out); }

json::ReadResult<Settings> read_settings_json(std::string_view text) {
  // With `{"tone":"formal"}` the other 33 fields keep their defaults.
  return json::parse<Settings>(text, default_settings());
}

std::string serialize_settings_compact(const Settings& settings) {
  return json::serialize(settings, json::Layout::Compact);
}

std::string serialize_settings_pretty(const Settings& settings) {
  return json::serialize(settings, json::Layout::Pretty);
}

}  // namespace quintava
