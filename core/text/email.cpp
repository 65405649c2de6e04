/*
 * Turns plain text into an e-mail by cutting a sign-off from its end, then a greeting from its
 * start, and splitting the rest into paragraphs. Names are capitalised first, because the layout
 * patterns accept an unfamiliar name only with a capital. The sign-off goes before the greeting,
 * so the words counted after a greeting are body words alone. When neither part is found, the
 * input comes back as it was.
 */
#include "text/email.h"

#include <array>
#include <vector>

#include "text/re.h"
#include "text/helpers.h"
#include "base/unicode.h"

namespace quintava {

namespace {

// Entries must be lower case, since the word is lowered before the comparison. A hit leaves the
// whole text alone: "hey can you look" keeps its small "hey".
constexpr std::array<std::string_view, 40> kNeverNames{
    "can",   "could", "would",     "will",  "just",   "i",    "we",    "so",
    "there", "all",   "everyone",  "team",  "guys",   "folks", "again", "a",
    "for",   "much",  "the",       "you",   "to",     "and",  "please", "it",
    "is",    "this",  "that",      "my",    "our",    "sir",  "madam", "in",
    "advance", "both", "everybody", "how",  "what",   "hope", "quick", "regarding"};

constexpr std::string_view kSignOffBlock =
    "(?x)\n"
    "(?:^|(?<=[.!?])\\s+|\\n+)((?:Many\\s+)?Thanks(?:\\s+(?:so\\s+much|a\\s+lot|again))?|Thank\\s+you(?:\\s+so\\s+much)?|Best(?:\\s+regards)?|Kind\\s+regards|Warm\\s+regards|Regards|Cheers|Sincerely|Talk\\s+soon)\n"
    "[,.!]?(?:\\s+([A-Z][\\w'’-]*(?:\\s+[A-Z][\\w'’-]*)?))?[.!]?\\s*$";

// The refused words end the name part even when capitalised: in "Hi Bob Can you call me" group 2
// is " Bob", leading blank included.
constexpr std::string_view kGreetingLine =
    "(?x)\n"
    "^(Hi|Hey|Hello|Dear|Good\\s+(?:morning|afternoon|evening))((?:\\s+(?:(?i:sir|ma'am|madam|team|all|everyone|there|guys|folks)\\b|(?!(?i:can|could|would|will|just|i|we|so|again|a|for|much|the|you|to|and|please|it|is|this|that|my|our|in|how|what|hope|quick|regarding)\\b)[A-Z][\\w'’-]*)){0,2})\\s*[,!.:—-]?\\s+(?=\\S)";

constexpr std::string_view kSentenceBoundary = "(?<=[.!?])\\s+(?=[A-Z\"“])";

bool is_never_name(std::string_view word) {
  std::string lower = to_lower(word);
  for (std::string_view never : kNeverNames) {
    if (lower == never) return true;
  }
  return false;
}

}  // namespace

std::string capitalize_greeting_names(std::string_view text, std::string_view pattern) {
  auto found = cached_regex(pattern, false).find_at(text);
  if (found.found() == false) return std::string(text);
  const Captures& m = found.captures;
  if (!m.matched(1) || !m.matched(2) || is_never_name(m.get(2))) return std::string(text);

  std::string before(text.substr(0, m.start(1)));
  std::string out = before + capitalize_first(m.get(1));
  out.append(text.substr(m.end(1), m.start(2) - m.end(1)));
  out += capitalize_first(m.get(2));
  out.append(text.substr(m.end(2)));
  // Of the two name patterns only the sign-off one contains "thanks", so rewording it can switch
  // off the step below.
  if (pattern.find("thanks") == std::string_view::npos) return out;

  std::string_view kept = trim_end(before);
  auto last = char_before(kept, kept.size());
  // `out` still begins with `before`, so the offset fits both. "see you tomorrow thanks bob"
  // becomes "see you tomorrow. Thanks Bob", and the new stop lets the sign-off block match on the
  // same line.
  if (last && is_alphanumeric(*last)) out.insert(kept.size(), ".");
  return out;
}

std::string split_into_paragraphs(std::string_view body) {
  if (body.find('\n') != std::string_view::npos) return std::string(body);
  std::vector<std::string_view> sentences;
  std::size_t from = 0;
  for (const auto& m : cached_regex(kSentenceBoundary, false).find_all(body).matches) {
    sentences.push_back(body.substr(from, m.start(0) - from));
    from = m.end(0);
  }
  sentences.push_back(body.substr(from));
  // Three sentences stay together; five come out as 2 + 2 + 1.
  if (sentences.size() <= 3) return std::string(body);
  std::string out;
  for (std::size_t i = 0; i < sentences.size(); i += 2) {
    if (i > 0) out += "\n\n";
    out += sentences[i];
    if (i + 1 < sentences.size()) {
      out += ' ';
      out += sentences[i + 1];
    }
  }
  return out;
}

std::string format_email(std::string_view input) {
  std::string text(trim(input));
  text = capitalize_greeting_names(text, kGreetingNamePattern);
  text = capitalize_greeting_names(text, kSignOffNamePattern);
  if (text.empty()) return std::string(input);

  std::string sign_off;
  std::string body = text;
  auto block = cached_regex(kSignOffBlock, false).find_at(text);
  // A block at offset 0 would leave no body, so a text that is only "Thanks Bob" is not split.
  if (block.found() && block.captures.start(0) > 0) {
    const Captures& m = block.captures;
    sign_off = capitalize_first(m.get(1)) + ",";
    if (m.matched(2)) {
      sign_off += '\n';
      sign_off += m.get(2);
    }
    body = std::string(trim(std::string_view(text).substr(0, m.start(0))));
  }

  std::string greeting;
  auto opening = cached_regex(kGreetingLine, false).find_at(body);
  if (opening.found()) {
    const Captures& m = opening.captures;
    std::string_view rest = std::string_view(body).substr(m.end(0));
    if (count_words_between_spaces(rest) >= 3) {
      greeting = std::string(m.get(1)) + std::string(m.get(2)) + ",";
      body = capitalize_first(rest);
    }
  }
  // This drops the name capitals too: "hello bob" has fewer than three words after its greeting
  // and returns unchanged.
  if (greeting.empty() && sign_off.empty()) return std::string(input);

  std::string out;
  for (const std::string& part : {greeting, split_into_paragraphs(body), sign_off}) {
    if (part.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += part;
  }
  return out;
}

}  // namespace quintava
