#include "text/code_terms.h"

#include <cctype>
#include <optional>

#include "text/helpers.h"
#include "text/re.h"
#include "text/rule_filter.h"
#include "base/unicode.h"

namespace quintava {
namespace {

struct ProductName {
  const char* pattern;
  const char* written;
  std::string_view needle;  // a word every match holds (see RuleFilter)
};

constexpr ProductName kProductNames[] = {
    {R"(\bgraph\s+q\s*l\b)", "GraphQL", "graph"},
    {R"(\bnext\s+(?:dot\s+)?js\b)", "Next.js", "next"},
    {R"(\bnode\s+(?:dot\s+)?js\b)", "Node.js", "node"},
    {R"(\bnuxt\s+(?:dot\s+)?js\b)", "Nuxt.js", "nuxt"},
    {R"(\bvue\s+(?:dot\s+)?js\b)", "Vue.js", "vue"},
    {R"(\btype\s+script\b)", "TypeScript", "script"},
    {R"(\bjava\s+script\b)", "JavaScript", "script"},
    {R"(\bgit\s+hub\b)", "GitHub", "hub"},
    {R"(\bgit\s+lab\b)", "GitLab", "lab"},
    {R"(\bpost\s+gres(?:\s+q\s*l)?\b)", "PostgreSQL", "gres"},
    {R"(\bmy\s+sequel\b)", "MySQL", "sequel"},
    {R"(\bkuber\s+netes\b)", "Kubernetes", "netes"},
};

constexpr const char* kExtensions[] = {
    "js",  "ts",  "tsx", "jsx",  "mjs", "py",   "json", "md",    "swift", "yml",
    "yaml", "toml", "txt", "css", "scss", "html", "sh",  "zsh",  "go",    "rs",
    "rb",  "java", "kt", "sql", "csv", "lock", "xml", "plist", "vue",  "svelte",
    "php", "c",   "cpp", "h",   "m",   "ipynb", "pdf", "png",   "svg",
};

// The first word may already hold underscores, so a spoken chain ("a underscore b underscore c")
// becomes one name.
constexpr const char* kUnderscorePattern = R"(\b([A-Za-z0-9][A-Za-z0-9_]*)\s+underscore\s+([A-Za-z0-9]+)\b)";
// One more link of a chain, right where the search starts.
constexpr const char* kUnderscoreChainPattern = R"(\G\s+underscore\s+([A-Za-z0-9]+)\b)";

constexpr const char* kDottedNamePattern =
    R"((^|\s)dot\s+(env|gitignore|zshrc|bashrc|npmrc|github|vscode|cursor|claude)\b)";

constexpr const char* kCasePhrasePattern =
    "(?ix)\n"
    "    \\b(camel|snake|kebab|pascal|constant|screaming\\s+snake|upper\\s+snake|title)[\\s-]?case[,:]?\\s+\n"
    "    ((?:[A-Za-z0-9]+(?:\\s+|(?=[.,;:!?)])|$)){1,5}?)\n"
    "    (?=$|[.,;:!?)]|\\s*\\b(?:and|to|in|for|with|then|please|the|from|on|is|as|inside|into|instead|so)\\b)";

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t cp = next_code_point(text, pos);
    if (is_white_space(cp)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, pos - start));
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(separator);
    out += words[i];
  }
  return out;
}

std::string product_names(std::string text, RuleFilter& filter) {
  for (const auto& p : kProductNames) {
    if (filter.may_match(text, p.needle)) text = replace_all(text, p.pattern, p.written, true);
  }
  return text;
}

// Where the next search may start after a join at `start`: a new match can only begin within the
// two words before the joined name (a first word and a spoken "underscore"), since the text before
// them is unchanged and held no match. Searching again from the very start would make long texts
// with many joins quadratic.
bool before_is_space(std::string_view text, std::size_t pos) {
  auto c = char_before(text, pos);
  return c && is_white_space(*c);
}

std::size_t resume_point(std::string_view text, std::size_t start) {
  std::size_t pos = start;
  for (int words = 0; words < 2 && pos > 0; ++words) {
    while (pos > 0 && before_is_space(text, pos)) pos = previous_boundary(text, pos);
    while (pos > 0 && !before_is_space(text, pos)) pos = previous_boundary(text, pos);
  }
  return pos;
}

// The name that replaces one match: its pieces between white space, without the spoken
// "underscore" words, joined by "_".
std::string joined_name(std::string_view matched) {
  std::vector<std::string> kept;
  for (auto& piece : split_white_space(matched)) {
    if (to_lower(piece) != "underscore") kept.push_back(std::move(piece));
  }
  return join(kept, "_");
}

// Joins by splicing each name into the text and searching again near it. Works for every text,
// but each join copies the rest of the text.
std::string join_underscores_in_place(std::string text, std::size_t from) {
  const Regex& re = cached_regex(kUnderscorePattern, true);
  while (true) {
    auto result = re.find_at(text, from);
    if (!result.found()) return text;  // no match, or an engine error: stop here
    std::size_t start = result.captures.start(), end = result.captures.end();
    std::string name = joined_name(result.captures.get(0));
    if (name == result.captures.get(0)) {
      // Nothing to join: the pattern's "\s" also takes U+180E, which is not white space to the
      // split. Searching here again would find the same match for ever, so look on from the next
      // character (a match starts with an ASCII letter or digit).
      from = start + 1;
      continue;
    }
    text.replace(start, end - start, name);
    from = resume_point(text, start);
  }
}

// True for "underscore" in any letter case (the words this is asked about are ASCII).
bool is_underscore_word(std::string_view word) {
  constexpr std::string_view kWord = "underscore";
  if (word.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(word[i])) != kWord[i]) return false;
  }
  return true;
}

// The name of a match that the one-pass joining can take: one made of its word groups with a
// spoken "underscore" between white space before each later group (the pattern's "\s" also takes
// U+180E, which the split does not), and no group that is itself the word "underscore". Its name
// is then its groups joined by "_", as `joined_name` would make it. Nothing for any other match.
std::optional<std::string> plain_name(const Captures& m) {
  std::string name;
  std::size_t from = m.start();
  for (std::size_t g = 1; g < m.size(); ++g) {
    std::string_view between = m.subject().substr(from, m.start(g) - from);
    if (is_underscore_word(m.get(g))) return std::nullopt;
    if (!between.empty() && !is_underscore_word(trim(between))) return std::nullopt;
    if (!name.empty()) name += '_';
    name += m.get(g);
    from = m.end(g);
  }
  return name;
}

// Joins in one pass over the unchanged text. After a plain join (see `plain_name`) the joined name
// is a run of word characters after a non-word character, so the next match can only start at the
// name (when " underscore <word>" follows it in the text) or after it, where the text is
// unchanged: the chain is followed with an anchored search and the scan goes on behind it. Any
// other match is left to the in-place joining, from the text as joined so far.
std::string join_underscores(std::string text) {
  const Regex& re = cached_regex(kUnderscorePattern, true);
  const Regex& chain = cached_regex(kUnderscoreChainPattern, true);
  SearchText subject(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto result = re.find_at(subject, pos);
    if (!result.found()) break;  // no match, or an engine error: stop here
    auto name = plain_name(result.captures);
    bool plain = name.has_value();
    std::size_t end = result.captures.end();
    while (plain) {
      auto next = chain.find_at(subject, end);
      if (next.status == SearchStatus::NoMatch) break;
      auto link = next.found() ? plain_name(next.captures) : std::nullopt;
      plain = link.has_value();
      if (plain) {
        *name += '_';
        *name += *link;
        end = next.captures.end();
      }
    }
    out.append(text, pos, result.captures.start() - pos);
    if (!plain) {
      out.append(text, result.captures.start(), std::string::npos);
      return join_underscores_in_place(std::move(out), 0);
    }
    out += *name;
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string file_names(const std::string& text) {
  std::string alternatives;
  for (const char* ext : kExtensions) {
    if (!alternatives.empty()) alternatives += '|';
    alternatives += ext;
  }
  std::string pattern = R"(\b([A-Za-z0-9_-]+)\s+dot\s+()" + alternatives + R"()\b)";
  return replace_all(text, pattern, "$1.$2", true);
}

// What follows an identifier whose phrase swallowed the white space before the next word: one
// blank for a trailing space, the white space itself otherwise (a line break stays a line break).
std::string trailing_separator(std::string_view words_group) {
  if (words_group.empty()) return {};
  if (words_group.back() == ' ') return " ";
  std::string_view kept = trim_end(words_group);
  return std::string(words_group.substr(kept.size()));
}

std::string case_phrases(std::string text) {
  auto list = cached_regex(kCasePhrasePattern, false).find_all(text);
  struct Phrase {
    std::size_t start, end;
    std::string style, words;
  };
  std::vector<Phrase> phrases;
  for (const auto& m : list.matches) {
    phrases.push_back({m.start(), m.end(), to_lower(m.get(1)), std::string(m.get(2))});
  }
  for (auto it = phrases.rbegin(); it != phrases.rend(); ++it) {
    std::vector<std::string> words;
    for (const auto& w : split_white_space(it->words)) words.push_back(to_lower(w));
    std::string identifier = build_case_identifier(words, it->style) + trailing_separator(it->words);
    text.replace(it->start, it->end - it->start, identifier);
  }
  return text;
}

}  // namespace

std::string build_case_identifier(const std::vector<std::string>& words, std::string_view style) {
  std::string name = replace_all(style, "\\s+", " ", false);
  std::vector<std::string> capitalised;
  for (const auto& w : words) capitalised.push_back(capitalize_first(w));
  if (name == "camel") {
    if (words.empty()) return {};
    std::string out = words[0];
    for (std::size_t i = 1; i < capitalised.size(); ++i) out += capitalised[i];
    return out;
  }
  if (name == "pascal") return join(capitalised, "");
  if (name == "snake") return join(words, "_");
  if (name == "kebab") return join(words, "-");
  if (name == "title") return join(capitalised, " ");
  if (name == "constant" || name == "screaming snake" || name == "upper snake") return to_upper(join(words, "_"));
  return join(words, " ");  // not a style the phrase pattern accepts: the words as they were
}

std::string apply_code_terms(std::string_view text) {
  RuleFilter filter;
  std::string out = product_names(std::string(text), filter);
  if (filter.may_match(out, "underscore")) out = join_underscores(std::move(out));
  if (filter.may_match(out, "dot")) {
    out = file_names(out);
    out = replace_all(out, kDottedNamePattern, "$1.$2", true);
  }
  if (!filter.may_match(out, "case")) return out;
  return case_phrases(std::move(out));
}

}  // namespace quintava
