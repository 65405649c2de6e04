/*
 * Asks the chat model once for participants' first names and puts the accepted ones in place of
 * the speaker labels. name_speakers collects the labels, sends the naming instruction with the
 * start of the transcript, and lets names_from_reply decide which answers may be used. Without a
 * label or an API key no request is made. A failed request or an unreadable reply leaves the
 * segments as they came in.
 */
#include "meetings/naming.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/unicode.h"
#include "meetings/provider.h"
#include "meetings/speakers.h"
#include "meetings/transcript.h"
#include "speech/api.h"

namespace quintava {

namespace {

constexpr std::size_t kTranscriptChars = 6000;
// Counted in bytes, since it is compared with size(): ten Devanagari letters of three bytes each
// already fill it.
constexpr std::size_t kLongestName = 30;

// A character that could change how a transcript line reads: a control character, a line or
// paragraph separator, "[" or ":".
bool breaks_a_line(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\u2028' || c == U'\u2029' || c == U'[' || c == U':';
}

bool acceptable_name(std::string_view name) {
  // The emptiness test comes first because the line below dereferences the first character.
  if (name.empty() || name.size() > kLongestName || name == kYou) return false;
  if (!is_uppercase(*first_char(name))) return false;
  for (char32_t c : to_code_points(name))
    if (breaks_a_line(c)) return false;
  return true;
}

}  // namespace

std::vector<std::string> candidate_labels(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::string> labels = other_speaker_labels(segments);
  std::ranges::sort(labels);
  // unique drops only neighbouring repeats, which is why the list is sorted first.
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

std::string naming_instruction(const std::vector<std::string>& labels) {
  std::string text = "You read the start of a meeting transcript. Some participants are labelled ";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) text += ", ";
    text += labels[i];
  }
  text += ".\n";
  text +=
      R"(For each label, give that person's first name only if the transcript makes it clear: they introduce themselves in any language ("I'm Ishani", "this is Tarun", "मैं मिताली", "main Mitali bol rahi hoon"), or someone addresses them by name right before they reply.)";
  text += '\n';
  text += R"(Reply with JSON only, like {"Speaker 1": "Ishani"}. Leave out any label you're not sure about. Never guess.)";
  return text;
}

std::map<std::string, std::string> names_from_reply(std::string_view reply, const std::vector<std::string>& labels) {
  std::map<std::string, std::string> names;
  const std::size_t open = reply.find('{');
  const std::size_t close = reply.rfind('}');
  // A reply such as "} {" has its last closing brace before the first opening one, and the length
  // computed below would wrap around.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return names;
  nlohmann::json value;
  if (json::parse_value(reply.substr(open, close - open + 1), value) || !value.is_object()) return names;
  std::vector<std::string> given;
  // Walking the labels rather than the reply ignores keys the model made up and settles duplicates
  // by label order: with "Tarun" given for both Speaker 1 and Speaker 2, only Speaker 1 is
  // renamed.
  for (const std::string& label : labels) {
    const auto found = value.find(label);
    if (found == value.end() || !found->is_string()) continue;
    const std::string name(trim(found->get_ref<const std::string&>()));
    if (!acceptable_name(name) || std::ranges::find(given, name) != given.end()) continue;
    given.push_back(name);
    names[label] = name;
  }
  return names;
}

Task<std::vector<TranscriptSegment>> name_speakers(std::vector<TranscriptSegment> segments, Settings settings) {
  const std::vector<std::string> labels = candidate_labels(segments);
  if (labels.empty()) co_return segments;
  ProviderConfig config = co_await read_provider_config(std::move(settings));
  if (config.api_key.empty()) co_return segments;
  std::string system = naming_instruction(labels);
  std::string user(take_chars(format_transcript(segments), kTranscriptChars));
  // Copied out first because the call below moves config away as well.
  std::string model = config.smart_model;
  auto reply = co_await chat_complete(std::move(config), std::move(model), std::move(system), std::move(user), 0.0);
  if (!reply.ok()) co_return segments;
  const auto names = names_from_reply(reply.value(), labels);
  for (auto& s : segments)
    if (auto name = names.find(s.speaker); name != names.end()) s.speaker = name->second;
  co_return segments;
}

}  // namespace quintava
