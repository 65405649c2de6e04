/*
 * Builds the system prompt for meeting notes and tidies the text that comes back. A template id
 * picks a row of kind word, skeleton and rules, which build_notes_prompt joins around a shared
 * frame. For tidying, clean_template_output cuts the text into lines and gathers them into
 * sections at headings, and flush_notes_section keeps or drops each section as a whole. Until they
 * are joined, the lines are views into the caller's text, which must stay alive and unchanged.
 */
#include "meetings/templates.h"

#include <algorithm>

#include "base/unicode.h"
#include "records/settings.h"
#include "text/re.h"

namespace quintava {

namespace {

constexpr std::string_view kGeneralSkeleton =
    "## Summary\n2–4 sentences.\n## Key points\n- …\n## Decisions\n- …\n## Who said what\n- **<speaker>**: <their main points and positions, one or two lines>\n## Action items\n- [ ] <task> — <owner: You / a name / Them>, <due date if mentioned>\n## Open questions\n- …";
constexpr std::string_view kLectureSkeleton =
    "## Summary\n3–5 sentences: the topic and the main ideas.\n## Key concepts\n- **<term>**: <the explanation the speaker gave>\n## Detailed notes\nStructured with ### sub-headings and bullets, following the order of the lecture.\n## Examples and formulas\n- …\n## Likely exam questions\n- 3–6 questions a student could be asked on this material.\n## To review\n- Points the speaker stressed, said would be on the test, or went past quickly.";
// The "none" asked for here comes late in a person's line, while the placeholder pattern looks for
// that word only at a line's start.
constexpr std::string_view kStandupSkeleton =
    "## Summary\n1–2 sentences.\n## By person\n- **<name>** — Done: … · Doing: … · Blocked: … (write \"none\" when they said nothing blocks them)\n## Blockers\n- <blocker> — <who can help, if said>\n## Action items\n- [ ] <task> — <owner>, <due date if mentioned>";
constexpr std::string_view kOneOnOneSkeleton =
    "## Summary\n2–3 sentences.\n## Wins\n- …\n## Challenges and blockers\n- …\n## Feedback\n- **Given:** …\n- **Received:** …\n## Growth and goals\n- …\n## Action items\n- [ ] <task> — <owner>, <due date if mentioned>\n## Follow up next time\n- …";
constexpr std::string_view kInterviewSkeleton =
    "## Summary\n2–3 sentences: the role, the candidate, how it went.\n## Background\n- Experience, current role, relevant projects the candidate described.\n## Strengths\n- Specific, with what the candidate said that shows it.\n## Concerns\n- Specific gaps or red flags, with what was said.\n## Notable answers\n- **<question asked>**: <gist of the candidate's answer>\n## Questions the candidate asked\n- …\n## Recommendation\nOne of Strong yes / Yes / No / Strong no, with a one-line reason. If the transcript isn't enough to judge, say \"Not enough to judge\".\n## Next steps\n- [ ] <task> — <owner>, <due date if mentioned>";
constexpr std::string_view kSalesSkeleton =
    "## Summary\n2–3 sentences: who the customer is and where the deal stands.\n## Customer and context\n- Company, the people on the call and their roles, what they do today.\n## Needs and pain points\n- …\n## Objections and concerns\n- <concern> — <how it was answered, or \"open\">\n## Budget and timeline\n- Only what was actually said; \"not discussed\" otherwise.\n## Competitors and alternatives mentioned\n- …\n## Next steps\n- [ ] <task> — <owner>, <due date if mentioned>\n## Deal health\nOne line: Promising / Unsure / Unlikely, and why, based only on what was said.";
constexpr std::string_view kGeneralRules =
    "Be factual: never invent names, numbers or commitments that aren't in the transcript. The people are the speaker labels and names actually mentioned; a word that only sounds like a name is not a person. Give each action item to whoever the transcript says will do it (\"I'll send it\" means the speaker). List only tasks someone actually took on or was asked to do; never make up follow-ups. Give \"You\" a task only if the user said they'd do it or was asked to; if \"You\" never speaks in the transcript, give \"You\" nothing.";
constexpr std::string_view kLectureRules =
    "This is a lecture or class. \"You\" is the student listening; the speaker is the teacher. Capture what was taught, faithfully and in the teacher's terms. Never add facts, formulas or examples that weren't in the transcript.";
// Starts with a space because the kind word goes before it, and ends with the title line so that
// the skeleton's "## " sections follow directly.
constexpr std::string_view kFrameRest =
    " notes from a transcript. \"You\" is the user. Everyone else is \"Them\" (the people on the call), \"Speaker 1\", \"Speaker 2\"… when their voices could be told apart, or a name.\nOutput Markdown in exactly this shape. Leave out any section the transcript has nothing for: never write \"None\", \"Not mentioned\" or other placeholder lines (except where the shape below says to).\n# <short, specific title>\n";
constexpr std::string_view kMicrophoneOnly =
    "\nOnly the user's microphone was recorded (an in-person meeting, or the call's sound wasn't captured), so other voices may appear as \"You\".";
constexpr std::string_view kPartPromptValue =
    "Extract the key points, decisions, action items (with owners) and open questions from this part of a meeting transcript. Keep who said what. Be factual and concise.";
constexpr std::string_view kNoKeyTextValue =
    "Add an API key in Settings → General to get written notes. The transcript is saved below.";

// Placeholder lines ("None", "Not mentioned", "No decisions were recorded").
constexpr std::string_view kFillerPattern =
    R"((?i)^[-*_\s]*(none|n/?a|nothing)\b|^[-*_\s]*no\b.{0,60}\b(mentioned|raised|captured|recorded|described|discussed|given|provided|noted|identified|stated)\b|\bnot (mentioned|discussed|captured|stated|provided)\b)";
// Counted in characters, and exclusive: a line of 120 or more counts as real content even when it
// matches the pattern, so a long sentence that happens to begin with "None" is kept.
constexpr std::size_t kLongestFiller = 120;

struct TemplateRow {
  std::string_view id;
  std::string_view kind;
  std::string_view skeleton;
  std::string_view rules;
};

constexpr std::array<TemplateRow, 6> kTemplateRows{{
    {"general", "meeting", kGeneralSkeleton, kGeneralRules},
    {"lecture", "lecture", kLectureSkeleton, kLectureRules},
    {"standup", "standup", kStandupSkeleton, kGeneralRules},
    {"oneOnOne", "1-on-1", kOneOnOneSkeleton, kGeneralRules},
    {"interview", "interview", kInterviewSkeleton, kGeneralRules},
    {"sales", "sales call", kSalesSkeleton, kGeneralRules},
}};

// The row of an id: the empty text reads as "general"; any other unknown text too, but with the
// kind word "general".
TemplateRow template_row(std::string_view id) {
  // Relies on the general template being the first row. An empty id gives "You write meeting
  // notes", an unknown one such as "retro" gives "You write general notes".
  if (id.empty()) return kTemplateRows[0];
  for (const auto& row : kTemplateRows)
    if (row.id == id) return row;
  TemplateRow other = kTemplateRows[0];
  other.kind = "general";
  return other;
}

// A "### " line does not match, so sub-headings stay in the body of their section and count as its
// content.
bool starts_section(std::string_view line) { return line.starts_with("## ") || line.starts_with("# "); }

}  // namespace

// The extern declarations in the header give these constants external linkage; a plain const at
// namespace scope would be local to this file.
const std::string_view kNoKeyText = kNoKeyTextValue;
const std::string_view kPartPrompt = kPartPromptValue;

bool is_meeting_template(std::string_view id) { return std::ranges::find(kMeetingTemplates, id) != kMeetingTemplates.end(); }

std::string build_notes_prompt(const Settings& settings, bool heard_call, std::string_view template_id) {
  const TemplateRow row = template_row(template_id);
  std::string prompt = "You write ";
  prompt.append(row.kind);
  prompt.append(kFrameRest);
  prompt.append(row.skeleton);
  prompt += '\n';
  prompt.append(row.rules);
  if (!heard_call) prompt.append(kMicrophoneOnly);
  // A language made only of whitespace counts as not set and adds no sentence.
  const std::string_view language = trim(settings.outputLanguage);
  if (!language.empty()) {
    prompt += "\nWrite the notes in ";
    prompt.append(language);
    prompt += '.';
  }
  return prompt;
}

std::string strip_think_block(std::string_view text) {
  const std::size_t open = text.find("<think>");
  const std::size_t close = text.find("</think>");
  // Both tags must be present, the first opening one before the first closing one; otherwise the
  // text is only trimmed, so a block that was not closed stays in.
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close)
    return std::string(trim(text));
  std::string joined(text.substr(0, open));
  joined.append(text.substr(close + std::string_view("</think>").size()));
  return std::string(trim(joined));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      // The last line has no line feed, so a carriage return at its end is kept.
      lines.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // After a final line feed this equals the size and ends the loop: "a\r\n\nb\n" gives "a", ""
    // and "b".
    at = end + 1;
  }
  return lines;
}

void flush_notes_section(std::vector<std::string_view>& section, std::vector<std::string_view>& kept) {
  if (section.empty()) return;
  const Regex& filler = cached_regex(kFillerPattern, false);
  bool has_body = false, all_filler = true;
  // Starts at 1 because the first line is the heading. In text before the first heading that line
  // is not examined either, but such a section is kept anyway.
  for (std::size_t i = 1; i < section.size(); ++i) {
    const std::string_view line = trim(section[i]);
    if (line.empty()) continue;
    has_body = true;
    // One line that is no placeholder, or is too long for one, saves the whole section: "- None"
    // alone under "## Decisions" is dropped, but with "- Ship on Friday" beside it both lines
    // stay.
    if (!filler.is_match(line) || char_count(line) >= kLongestFiller) all_filler = false;
  }
  // all_filler starts out true, so has_body is needed to keep a heading with nothing below it. A
  // "# " title section is kept whatever its body says.
  const bool drop = has_body && all_filler && section.front().starts_with("## ");
  if (!drop) kept.insert(kept.end(), section.begin(), section.end());
  section.clear();
}

std::string clean_template_output(std::string_view text) {
  std::vector<std::string_view> section, kept;
  for (std::string_view line : split_lines(text)) {
    // Flushing comes before the push, so that the heading opens the new section instead of ending
    // the old one.
    if (starts_section(line)) flush_notes_section(section, kept);
    section.push_back(line);
  }
  // No heading follows the last section, so without this call it would be lost.
  flush_notes_section(section, kept);
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Feeds go between lines only, so a final line feed of the input is not carried over.
    if (i > 0) joined += '\n';
    joined.append(kept[i]);
  }
  // Runs of three or more line feeds become two.
  std::string out;
  out.reserve(joined.size());
  std::size_t feeds = 0;
  for (char c : joined) {
    feeds = c == '\n' ? feeds + 1 : 0;
    // Two feeds in a row show as one blank line: "a", four feeds and "b" come out with two feeds
    // between them. A line holding spaces resets the count.
    if (feeds <= 2) out += c;
  }
  return out;
}

std::optional<std::string> notes_title(std::string_view notes) {
  for (std::string_view line : split_lines(notes)) {
    if (!line.starts_with("# ")) continue;
    const std::string_view title = trim(line.substr(2));
    // The first "# " line decides even when it is empty; later ones are not tried.
    if (title.empty()) return std::nullopt;
    return std::string(title);
  }
  return std::nullopt;
}

}  // namespace quintava
