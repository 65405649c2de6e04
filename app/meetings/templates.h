#pragma once
// The six notes templates and the texts around the chat model's notes: the system prompt, the
// removal of a reasoning block, the tidying of placeholder sections and the title line.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintava {

struct Settings;

// The `MeetingTemplate` ids; any other text is accepted and written with the general template.
inline constexpr std::array<std::string_view, 6> kMeetingTemplates{"general", "lecture", "standup",
                                                                   "oneOnOne", "interview", "sales"};
inline constexpr std::string_view kDefaultTemplate = "general";

// True for exactly one of the six ids, byte for byte.
bool is_meeting_template(std::string_view id);

// The user text when no API key is stored.
extern const std::string_view kNoKeyText;
// The system text of a part summary.
extern const std::string_view kPartPrompt;

// The system prompt of the notes: the frame with the template's kind word, its skeleton and rules,
// the microphone-only paragraph when the call was not heard, and the output language when set.
std::string build_notes_prompt(const Settings& settings, bool heard_call, std::string_view template_id);

// The text without its first block between "<think>" and "</think>", trimmed.
std::string strip_think_block(std::string_view text);

// The lines of a text: each ends at a line feed, which is removed with one carriage return before
// it; a final line feed gives no empty line after it.
std::vector<std::string_view> split_lines(std::string_view text);

// Appends the section to `kept` unless it is a "## " section whose body lines are all short
// placeholder lines; empties `section` either way.
void flush_notes_section(std::vector<std::string_view>& section, std::vector<std::string_view>& kept);

// The notes without placeholder sections, with runs of blank lines cut to one.
std::string clean_template_output(std::string_view text);

// The text of the first "# " line, trimmed, or nothing (also when that text is empty).
std::optional<std::string> notes_title(std::string_view notes);

}  // namespace quintava
