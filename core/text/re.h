#pragma once
// The process-wide cache of compiled regular expressions and the ways the text engine applies them.
//
// Patterns are built into the program. They are written for a backtracking engine with Unicode
// word semantics; before compiling, a pattern is translated so that the engine behaves that way:
//   - "\w", "\W", "\b" and "\B" use the Unicode word class (Alphabetic, marks, decimal digits,
//     connector punctuation, join controls), also inside character classes;
//   - a back-reference "\N" matches the captured text exactly, letter case included;
//   - "$" matches only at the very end of the text; "^" only at its start;
//   - text quoted between "\Q" and "\E" stays as written.
// A search is limited to 1,000,000 backtracking steps; a search that hits the limit is an error,
// which every helper here treats as "no match" at the place where it happened.
//
// Each expression is compiled twice: the form above for any text, and a faster one for text that
// is all ASCII, which uses the engine's own word classes and boundaries (on ASCII they mean exactly
// what the Unicode word class means) and, where the pattern allows, byte-wise matching. Which one
// runs is invisible to callers: both give the same matches.
//
// A pattern that does not compile is kept as an expression that never matches: every search of it
// reports an engine error, so each text step that uses it leaves the text as that rule found it,
// and the program goes on. The cache records the failure (see `cached_patterns`).
//
// Matching is leftmost-first without overlap; an empty match advances the search by one code
// point and is not taken where the previous match ended. Ill-formed UTF-8 is searched as its lossy
// decoding (each maximal ill-formed subsequence read as U+FFFD), while offsets and groups still
// refer to the caller's bytes.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintava {

class Regex;

// The groups of one match, as byte offsets into the searched text (which must outlive this).
class Captures {
 public:
  Captures() = default;
  Captures(std::string_view subject, std::vector<std::size_t> offsets, const Regex* regex);

  // Number of groups, group 0 (the whole match) included.
  std::size_t size() const { return offsets_.size() / 2; }
  // True when group `i` took part in the match.
  bool matched(std::size_t i) const;
  // The text of group `i`; empty when it took no part or does not exist.
  std::string_view get(std::size_t i) const;
  // The text of group `i`, or nothing when it took no part or does not exist.
  std::optional<std::string_view> group(std::size_t i) const;
  // The text of a named group, or nothing when it took no part or does not exist.
  std::optional<std::string_view> group(std::string_view name) const;
  // Byte range of group `i` (group 0 by default); only meaningful when it matched.
  std::size_t start(std::size_t i = 0) const { return offsets_[2 * i]; }
  std::size_t end(std::size_t i = 0) const { return offsets_[2 * i + 1]; }
  // The whole searched text.
  std::string_view subject() const { return subject_; }

 private:
  std::string_view subject_;
  std::vector<std::size_t> offsets_;
  const Regex* regex_ = nullptr;
};

enum class SearchStatus { Match, NoMatch, Error };

struct SearchResult {
  SearchStatus status = SearchStatus::NoMatch;
  Captures captures;  // filled only for a match
  bool found() const { return status == SearchStatus::Match; }
};

// All matches of a text, left to right; `failed` tells that the attempt at some start position
// hit an engine error: that spot was skipped and the scan went on from the next character.
struct MatchList {
  std::vector<Captures> matches;
  bool failed = false;
};

// A text made ready for searching: checked once and, when it is ill-formed UTF-8, decoded once,
// so that many searches of one text pay for that only once. It refers to the caller's text, which
// must outlive it and stay unchanged.
class SearchText {
 public:
  explicit SearchText(std::string_view text);
  SearchText(const SearchText&) = delete;
  SearchText& operator=(const SearchText&) = delete;

  // The caller's text.
  std::string_view text() const { return original_; }
  // False when the caller's text is ill-formed UTF-8 (it is then searched in its lossy decoding).
  bool well_formed() const { return runs_.empty(); }

 private:
  friend class Regex;
  struct Run {
    std::size_t engine;    // where its U+FFFD starts in the decoded text
    std::size_t original;  // where the ill-formed bytes start in the caller's text
    std::size_t length;    // how many ill-formed bytes
  };
  std::size_t to_engine(std::size_t offset) const;
  std::size_t to_original(std::size_t offset) const;

  std::string_view original_;
  std::string_view engine_;  // what the engine searches: the caller's text or `decoded_`
  std::string decoded_;
  std::vector<Run> runs_;
  bool ascii_ = false;
};

// Called at each callout "(?C)" of a pattern with the byte offset (in the caller's text) where the
// search stands; false makes the engine backtrack there, as if what follows had failed. It must not
// search itself. Without a gate, callouts are ignored.
using SearchGate = std::function<bool(std::size_t position)>;

// What a scan of all matches does at a start position whose attempt hits an engine error: skip that
// start and go on from the next character, or end there (for a caller that gives up on any error,
// so that it does not pay for the rest of the scan).
enum class OnSearchError { skip_start, stop };

// Which compiled forms an expression keeps: both (the normal case), or only the Unicode one (to
// check that the ASCII form gives the same matches).
enum class RegexForms { ascii_and_unicode, unicode_only };

// A compiled expression: immutable once built and safe to use from many threads at once.
class Regex {
 public:
  // Compiles `pattern` (already including any "(?i)" prefix). On failure `error()` holds the
  // engine's message and every search reports an engine error.
  explicit Regex(std::string_view pattern, RegexForms forms = RegexForms::ascii_and_unicode);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match that starts at or after byte `start` (look-behind sees the text before it).
  SearchResult find_at(std::string_view text, std::size_t start = 0) const;
  SearchResult find_at(const SearchText& text, std::size_t start = 0, const SearchGate& gate = {}) const;
  // Every match, with the loop rules described above.
  MatchList find_all(std::string_view text) const;
  MatchList find_all(const SearchText& text, OnSearchError on_error = OnSearchError::skip_start) const;
  // True when the pattern matches anywhere; false for no match and for an engine error.
  bool is_match(std::string_view text) const;
  // The pieces of the text between matches.
  std::vector<std::string_view> split(std::string_view text) const;

  // The number of a named group, or nothing.
  std::optional<std::size_t> group_index(std::string_view name) const;

  // The engine's message when the pattern did not compile; empty when it did.
  const std::string& error() const;

 private:
  struct Impl;
  Impl* impl_;
};

// The compiled expression for (pattern, flag), compiled on first use and kept for the whole process.
// With the flag set, "(?i)" + pattern is compiled.
const Regex& cached_regex(std::string_view pattern, bool case_insensitive);

// One entry of the cache: the pattern as the caller gave it, its flag, and the engine's message
// when it did not compile (empty when it did).
struct CachedPattern {
  std::string pattern;
  bool case_insensitive = false;
  std::string error;
};

// Every (pattern, flag) asked of the cache so far, in the order they were first asked.
std::vector<CachedPattern> cached_patterns();

// Every match replaced by the template (see `expand_template`). When a search hits an engine error
// the text is returned unchanged (as well-formed UTF-8).
std::string replace_all(std::string_view text, std::string_view pattern, std::string_view replacement,
                        bool case_insensitive);

using ReplaceFunction = std::function<std::string(const Captures&)>;

// Every match replaced by what `fn` returns for it. On an engine error as `replace_all`.
std::string replace_all_with(std::string_view text, std::string_view pattern, bool case_insensitive,
                             const ReplaceFunction& fn);

// Rewrites every "$" followed by ASCII digits as "${digits}", so "$1n" means group 1 then "n".
std::string expand_replacement_template(std::string_view replacement);

// Fills a template in from one match: "$N", "${N}", "${name}", "$name" insert a group (an unset
// or unknown group inserts nothing), "$$" inserts "$", any other "$" stays as it is. The template
// goes through `expand_replacement_template` first.
std::string expand_template(const Captures& captures, std::string_view replacement);

// True when the pattern matches anywhere in the text; false on no match or an engine error.
bool is_match(std::string_view text, std::string_view pattern, bool case_insensitive);

// How the translation writes "\w", "\W", "\b" and "\B": as the Unicode word class (for any text),
// or as the engine's own, which mean the same on ASCII text.
enum class WordForm { unicode, ascii };

// The pattern as it is handed to the engine (the translation described above). Exposed for tests.
std::string translate_pattern(std::string_view pattern, WordForm form = WordForm::unicode);

}  // namespace quintava
