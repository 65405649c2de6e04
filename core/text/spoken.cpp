/*
 * Turns common slips of spoken English into standard written forms by running regex rules over one
 * string, one after another. Later rules see the text as earlier ones left it, and several depend
 * on that. Fixed rewrites from a table come first, then sentence openings and pronouns, then verb
 * forms, and last the word order of questions. The two verb maps serve twice: their keys are
 * joined into the search pattern, and the matched word is then looked up to find its replacement.
 */
#include "text/spoken.h"

#include <algorithm>
#include <array>
#include <vector>

#include "text/helpers.h"
#include "text/rule_filter.h"
#include "base/unicode.h"

namespace quintava {

namespace {

// When `pattern` changes, check `needle` against it too: on ASCII text without the needle the rule
// is skipped silently, even if the pattern would match.
struct Rewrite {
  const char* pattern;
  const char* replacement;
  // A word that every match holds (lower-case; any case in the text), or empty when there is none.
  std::string_view needle;
};

// Fixed rewrites, applied in order, each case-insensitive and keeping a leading capital.
constexpr std::array<Rewrite, 30> kSpokenTable{{
    {R"(\b(discuss|discussed|discussing|discusses)\s+about\b)", "$1", "about"},
    {R"(\brevert\s+back\b)", "reply", "revert"},
    {R"(\bvery\s+much\s+(excited|happy|interested|sorry|thankful|grateful|pleased|worried|tired)\b)",
     "very $1", "much"},
    {R"(\b(I|we|he|she|they)\s+(?:have|has)\s+done\s+(?:my|our|his|her|their)\s+graduation\b)",
     "$1 graduated", "graduation"},
    {R"(\btoday\s+(morning|afternoon|evening)\b)", "this $1", "today"},
    {R"(\btoday\s+night\b)", "tonight", "today"},
    {R"(\byesterday\s+night\b)", "last night", "yesterday"},
    {R"(\bsince\s+((?:one|two|three|four|five|six|seven|eight|nine|ten|a few|many|several|\d+)\s+(?:minutes?|hours?|days?|weeks?|months?|years?))\b)",
     "for $1", "since"},
    {R"(\b(reach|reached|reaching|go|going|went|come|coming|came)\s+(to\s+)?office\b)",
     "$1 $2the office", "office"},
    {R"(\b(reach|reached|reaching|reaches)\s+to\s+(?=the\b|[A-Z]))", "$1 ", "reach"},
    {R"(\bmarried\s+with\b)", "married to", "married"},
    {R"(\bdepends?\s+of\b)", "depends on", "depend"},
    {R"(\bgood\s+in\s+(maths|math|english|science|sports|cooking|coding|drawing|singing)\b)",
     "good at $1", "good"},
    {R"(\b(should|could|would|must|might)\s+of\b)", "$1 have", "of"},
    {R"(\byour\s+welcome\b)", "you're welcome", "welcome"},
    {R"(\btheir\s+(going|gonna|coming|doing|getting|looking|trying)\b)", "they're $1", "their"},
    {R"(\bthere\s+(gonna|doing|getting|looking|trying)\b)", "they're $1", "there"},
    {R"(\bthere\s+going\s+(?!to\s+be\b))", "they're going ", "there"},
    {R"(\b(faster|slower|bigger|smaller|better|worse|cheaper|easier|harder|higher|lower|longer|shorter|older|younger|more|less|rather|larger|quicker|greater|smarter|stronger|cleaner|simpler|safer|nicer)\s+then\b)",
     "$1 than", "then"},
    {R"(\bloose\s+(your|my|his|her|their|our|the|it|weight|money|time|track|touch|sleep)\b)",
     "lose $1", "loose"},
    {R"(\b(will|would|can|could|may|might|does|did|won't|doesn't|didn't)\s+effect\s+(?!change))",
     "$1 affect ", "effect"},
    {R"(\b(grab|grabbing|eat|ate|eating)\s+launch\b)", "$1 lunch", "launch"},
    {R"(\blaunch\s+break\b)", "lunch break", "launch"},
    {R"(\bbetween\s+you\s+and\s+I\b)", "between you and me", "between"},
    {R"(\b(will|won't|would|should|may|might|shall)\s+(not\s+)?able\s+to\b)", "$1 $2be able to", "able"},
    {R"(\bweather\s+(we|I|you|they|he|she|or not|to)\b)", "whether $1", "weather"},
    {R"(\bit's\s+(own|tail|name|colou?r|size|price|value|purpose|owner|battery|screen|logo|title)\b)",
     "its $1", "it's"},
    {R"((?<!\ba\s)\b(two|three|four|five|six|seven|eight|nine|ten|many|several|multiple|few|\d+)\s+(report|thing|phone|issue|file|email|bug|task|item|ticket|document|slide|idea|question|meeting|change|update|laptop|request|customer|client|friend|book)\b(?!s))",
     "$1 $2s", ""},
    {R"(\b(?:a|an)\s+(information|advice|furniture|equipment|luggage|baggage|homework)\b)", "$1", ""},
    {R"(\b(?:a|an)\s+feedback\b(?!\s+(?:form|loop|session|call|meeting|survey)))", "feedback", "feedback"},
}};

// `continuous` also serves as the filter's needle, so it must be lower-case. `base` follows I, we,
// you and they; `third_person` follows the subjects of `kSubject`.
struct StativeVerb {
  const char* continuous;
  const char* base;
  const char* third_person;
};

constexpr std::array<StativeVerb, 5> kStativeVerbs{{
    {"knowing", "know", "knows"},
    {"understanding", "understand", "understands"},
    {"believing", "believe", "believes"},
    {"owning", "own", "owns"},
    {"belonging", "belong", "belongs"},
}};

// Takes up group 1 in each pattern that begins with it, so a rule's own groups count from 2. The
// replacement has to put $1 back, or the punctuation and spaces before the sentence are lost.
constexpr std::string_view kSentenceStart = R"((^|[.!?]\s+|\n))";
// The last branch takes a capitalised word as a name and also lets "He" or "It" through. Patterns
// with this part must be case-sensitive, or that branch would accept ordinary words too.
constexpr std::string_view kSubject = R"((he|she|it|this|that|my \w+|[A-Z][a-z]+))";
// A lookahead without a capture group: the noun is tested but stays in the text, so replacements
// do not repeat it. "having a cold" qualifies, "having a bad cold" does not.
constexpr std::string_view kPossessionAhead =
    R"((?=(?:a |an |two |three |four |one |no )?(?:brothers?|sisters?|siblings|kids|children|sons?|daughters?|car|bike|laptop|fever|cold|headache|cough|doubt|doubts)\b))";
// One group: up to 40 characters without a sentence end, then "since" and a point in time. It
// includes the space after the verb, so replacements write $2$3 with nothing between.
constexpr std::string_view kSinceClause =
    R"(([^.!?]{0,40}?\bsince\s+(?:\d|morning|yesterday|last\b|this\b|monday|tuesday|wednesday|thursday|friday|saturday|sunday|january|february|march|april|may|june|july|august|september|october|november|december|childhood|school|college|then\b)))";

WordMap build_past_to_base() {
  return {
      {"went", "go"},          {"came", "come"},         {"saw", "see"},
      {"did", "do"},           {"ate", "eat"},           {"took", "take"},
      {"gave", "give"},        {"told", "tell"},         {"wrote", "write"},
      {"bought", "buy"},       {"brought", "bring"},     {"got", "get"},
      {"made", "make"},        {"sent", "send"},         {"said", "say"},
      {"knew", "know"},        {"thought", "think"},     {"met", "meet"},
      {"left", "leave"},       {"forgot", "forget"},     {"spoke", "speak"},
      {"began", "begin"},      {"called", "call"},       {"finished", "finish"},
      {"asked", "ask"},        {"worked", "work"},       {"wanted", "want"},
      {"started", "start"},    {"completed", "complete"}, {"checked", "check"},
      {"reached", "reach"},    {"joined", "join"},       {"attended", "attend"},
      {"submitted", "submit"}, {"received", "receive"},  {"replied", "reply"},
      {"shared", "share"},     {"reviewed", "review"},   {"updated", "update"},
      {"fixed", "fix"},        {"tried", "try"},         {"talked", "talk"},
      {"planned", "plan"},     {"booked", "book"},       {"informed", "inform"},
      {"mentioned", "mention"}, {"uploaded", "upload"},  {"deployed", "deploy"},
      {"tested", "test"},
  };
}

// Holds only verbs whose participle differs from the past form; "have sent" is already right and
// needs no entry.
WordMap build_past_participles() {
  return {
      {"went", "gone"},   {"came", "come"},     {"saw", "seen"},       {"did", "done"},
      {"ate", "eaten"},   {"took", "taken"},    {"gave", "given"},     {"wrote", "written"},
      {"spoke", "spoken"}, {"began", "begun"},  {"forgot", "forgotten"}, {"knew", "known"},
      {"drove", "driven"},
  };
}

const WordMap& object_to_subject_pronouns() {
  static const WordMap map{{"me", "I"}, {"him", "he"}, {"her", "she"}, {"them", "they"}, {"us", "we"}};
  return map;
}

// The match with group `group` replaced by its entry in `map`; the match itself otherwise.
std::string replace_group_from_map(const WordMap& map, std::size_t group, const Captures& match) {
  std::string whole(match.get(0));
  if (!match.matched(group)) return whole;
  auto found = map.find(to_lower(match.get(group)));
  if (found == map.end()) return whole;
  // Match offsets count from the start of the whole subject, so the pieces round the group are cut
  // from there: "didn't went" with group 2 gives "didn't " plus "go" plus an empty tail.
  std::string out(match.subject().substr(match.start(0), match.start(group) - match.start(0)));
  out += found->second;
  out += match.subject().substr(match.end(group), match.end(0) - match.end(group));
  return out;
}

std::string with(std::string_view a, std::string_view b, std::string_view c = {},
                 std::string_view d = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + d.size());
  out.append(a).append(b).append(c).append(d);
  return out;
}

}  // namespace

const WordMap& past_to_base() {
  static const WordMap map = build_past_to_base();
  return map;
}

const WordMap& past_participles() {
  static const WordMap map = build_past_participles();
  return map;
}

// Longer words go first because alternatives are tried from left to right, and a short word could
// win over a longer one that begins with it. Equal lengths go alphabetically, whatever the map's
// order: did, saw and went give "went|did|saw". Keys are not escaped, so they must be free of
// regex special characters.
std::string word_alternation(const WordMap& map) {
  std::vector<std::string_view> words;
  words.reserve(map.size());
  for (const auto& entry : map) words.push_back(entry.first);
  std::sort(words.begin(), words.end(), [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += '|';
    out += words[i];
  }
  return out;
}

// `group` is the verb's group in the calling pattern: 2 for "didn't went", 3 for "did you went",
// where the pronoun is group 2.
std::string replace_past_with_base(std::size_t group, const Captures& match) {
  return replace_group_from_map(past_to_base(), group, match);
}

std::string replace_past_with_participle(std::size_t group, const Captures& match) {
  return replace_group_from_map(past_participles(), group, match);
}

// A capital is restored only when the match starts with one and the expansion starts in lower
// case: "Revert back" with the template "reply" gives "Reply".
std::string replace_keeping_capital(std::string_view template_text, const Captures& match) {
  std::string expanded = expand_template(match, template_text);
  auto match_first = first_char(match.get(0));
  auto expanded_first = first_char(expanded);
  if (match_first && is_uppercase(*match_first) && expanded_first &&
      is_lowercase(*expanded_first)) {
    return capitalize_first(expanded);
  }
  return expanded;
}

// Expects the text before the sentence in group 1 and the pronouns in groups 2 and 3. A leading
// "I" moves to the end, so "Me and him" and "Him and me" both give "He and I".
std::string subject_pronoun_pair(const WordMap& pronouns, const Captures& match) {
  auto lookup = [&](std::string_view word) -> std::string {
    std::string lower = to_lower(word);
    // The pronoun map has no entry for "I", which a case-insensitive match may deliver as "i".
    if (lower == "i") return "I";
    auto found = pronouns.find(lower);
    return found == pronouns.end() ? std::string(word) : found->second;
  };
  std::string prefix(match.get(1));
  std::string first = lookup(match.get(2));
  std::string second = lookup(match.get(3));
  if (first == "I") return prefix + capitalize_first(second) + " and I";
  return prefix + capitalize_first(first) + " and " + second;
}

std::string fix_spoken_english(std::string_view input) {
  std::string text(input);
  RuleFilter filter;
  // Row order matters: "reach to office" first becomes "reach to the office", and only then can
  // the next row drop the "to".
  for (const auto& row : kSpokenTable) {
    if (!filter.may_match(text, row.needle)) continue;
    std::string_view replacement = row.replacement;
    text = replace_all_with(text, row.pattern, true, [replacement](const Captures& m) {
      return replace_keeping_capital(replacement, m);
    });
  }

  // Case-sensitive, so the next word must start in lower case, and group 2 keeps the L as written.
  // Tied to the sentence start, it leaves "she lets go" alone.
  if (filter.may_match(text, "lets")) {
    text = replace_all(text, with(kSentenceStart, R"(([Ll])ets\b(?=\s+[a-z]))"), "$1$2et's", false);
  }
  // Also catches "so lets" and "okay lets" inside a sentence, provided that one of the listed
  // verbs follows.
  if (filter.may_match(text, "lets")) {
    text = replace_all(
        text,
        R"((^|[.!?]\s+|\bso\s+|\bokay,?\s+)lets\s+(?=(?:go|meet|do|start|try|see|talk|get|grab|have|make|take|move|plan|keep|wait|check|discuss|finish|ship)\b))",
        "$1let's ", true);
  }
  // Needs a capitalised word next, taken as a name; "Myself and" therefore stays.
  if (filter.may_match(text, "myself")) {
    text = replace_all(text, with(kSentenceStart, R"(Myself\s+([A-Z][\w-]+)\b)"), "$1I'm $2", false);
  }

  if (filter.may_match(text, "and")) {
    const WordMap& pronouns = object_to_subject_pronouns();
    text = replace_all_with(
        text, with(kSentenceStart, R"((Me|Him|Her|Them|Us)\s+and\s+(me|him|her|them|us|I)\b)"),
        true, [&pronouns](const Captures& m) { return subject_pronoun_pair(pronouns, m); });
    // These three cover a possessive after the "and", where just the first pronoun changes: "Him
    // and his brother" gives "He and his brother".
    text = replace_all(text, with(kSentenceStart, R"(Him\s+and\s+(his|her|their|my)\b)"),
                       "$1He and $2", false);
    text = replace_all(text, with(kSentenceStart, R"(Her\s+and\s+(his|her|their|my)\b)"),
                       "$1She and $2", false);
    text = replace_all(text, with(kSentenceStart, R"(Them\s+and\s+(his|her|their|my)\b)"),
                       "$1They and $2", false);
  }

  // The verb alternations are the same on every call; build them once.
  static const std::string base_words = word_alternation(past_to_base());
  static const std::string participle_words = word_alternation(past_participles());
  // The bracket opened in the first piece closes in the last, which makes the verb group 2: "will
  // came" gives "will come".
  text = replace_all_with(
      text,
      with(R"(\b(didn't|did not|doesn't|does not|don't|do not|can't|cannot|can not|couldn't|won't|will|shall|should|would|must|can|could|may|might)\s+()",
           base_words, R"()\b)"),
      true, [](const Captures& m) { return replace_past_with_base(2, m); });
  text = replace_all_with(
      text, with(R"(\b(did|does|do)\s+(you|he|she|they|we|I|it)\s+()", base_words, R"()\b)"), true,
      [](const Captures& m) { return replace_past_with_base(3, m); });
  // Relies on the table having run: "should of went" arrives here as "should have went" and leaves
  // as "should have gone".
  text = replace_all_with(
      text,
      with(R"(\b(have|has|had|haven't|hasn't|hadn't|I've|you've|we've|they've)\s+()",
           participle_words, R"()\b)"),
      true, [](const Captures& m) { return replace_past_with_participle(2, m); });

  for (const auto& verb : kStativeVerbs) {
    if (!filter.may_match(text, verb.continuous)) continue;
    text = replace_all(text, with(R"(\b(I)\s+am\s+)", verb.continuous, R"(\b)"),
                       with("$1 ", verb.base), true);
    text = replace_all(text, with(R"(\b(we|you|they)\s+are\s+)", verb.continuous, R"(\b)"),
                       with("$1 ", verb.base), true);
    // Case-sensitive because of `kSubject`. The inner call is needed because `with` joins four
    // pieces at most.
    text = replace_all(text, with(R"(\b)", kSubject, R"(\s+is\s+)", with(verb.continuous, R"(\b)")),
                       with("$1 ", verb.third_person), false);
  }

  if (filter.may_match(text, "having")) {
    text = replace_all(text, with(R"(\b(I)\s+am\s+having\s+)", kPossessionAhead), "$1 have ", true);
    text = replace_all(text, with(R"(\b(we|you|they)\s+are\s+having\s+)", kPossessionAhead),
                       "$1 have ", true);
    text = replace_all(text, with(R"(\b)", kSubject, R"(\s+is\s+having\s+)", kPossessionAhead),
                       "$1 has ", false);
  }

  if (filter.may_match(text, "since")) {
    text = replace_all(text, with(R"(\b(I)\s+am\s+(\w+ing)\b)", kSinceClause),
                       "$1 have been $2$3", true);
    text = replace_all(text, with(R"(\b(we|you|they)\s+are\s+(\w+ing)\b)", kSinceClause),
                       "$1 have been $2$3", true);
    text = replace_all(text, with(R"(\b)", kSubject, R"(\s+is\s+(\w+ing)\b)", kSinceClause),
                       "$1 has been $2$3", false);
  }

  // Must follow the verb rules: "Why you didn't went" is "Why you didn't go" by now and becomes
  // "Why didn't you go". Swapped first, "didn't" and "went" would stand apart and no verb rule
  // would match them.
  text = replace_all(
      text,
      with(kSentenceStart,
           R"((What|Where|When|Why|How|Who)\s+(you|he|she|they|we)\s+(didn't|don't|doesn't|can't|won't|haven't|hasn't|aren't|isn't|did|do|does|can|will|are|is|were|was|have|has)\b)"),
      "$1$2 $4 $3", true);
  text = replace_all(
      text,
      with(kSentenceStart,
           R"((What|Where|When|Why|How)\s+you\s+(want|need|think|mean|like|say|know|have|prefer)\b)"),
      "$1$2 do you $3", true);
  return text;
}

}  // namespace quintava
