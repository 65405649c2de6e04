/*
 * Gives words the spelling of a dictionary entry they equal or nearly equal. Usable entries are
 * turned once per call into candidates that carry a sound code and a lower-case form. Each run of
 * ASCII letters is then checked for its surroundings and compared with the candidates: equality
 * ignoring case wins, and otherwise sound, first letter, length and edit distance decide together.
 */
#include "text/spellings.h"

#include <algorithm>
#include <optional>

#include "text/re.h"
#include "base/unicode.h"

namespace quintava {
namespace {

// `entry` points into the caller's dictionary, which must stay alive and unchanged while the
// candidates are in use.
struct Candidate {
  const std::string* entry;
  std::u32string code;
  std::u32string lower;
};

bool all_letters(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_alphabetic(next_code_point(text, pos))) return false;
  }
  return true;
}

std::vector<Candidate> dictionary_candidates(const std::vector<std::string>& dictionary) {
  std::vector<Candidate> out;
  for (const auto& entry : dictionary) {
    if (char_count(entry) < 4 || !all_letters(entry)) continue;
    out.push_back({&entry, to_code_points(soundex(entry)), to_code_points(to_lower(entry))});
  }
  return out;
}

int sound_class(char32_t letter) {
  switch (letter) {
    case U'b': case U'f': case U'p': case U'v': return 1;
    case U'c': case U'g': case U'j': case U'k': case U'q': case U's': case U'x': case U'z': return 2;
    case U'd': case U't': return 3;
    case U'l': return 4;
    case U'm': case U'n': return 5;
    case U'r': return 6;
    default: return 0;
  }
}

// Keeps two rows of the edit table: `prev` holds the costs for one letter fewer of `a`, and after
// the final swap it is the finished row.
std::size_t distance(const std::u32string& a, const std::u32string& b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t substitution = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitution});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Characters round a word that mark it as part of an address, path, handle or file name.
bool in_protected_context(std::string_view text, std::size_t start, std::size_t end) {
  // A missing neighbour counts as a space, so the edges of the text protect nothing.
  char32_t before = char_before(text, start).value_or(U' ');
  char32_t after = char_at(text, end).value_or(U' ');
  if (std::u32string_view(U"@./_-").find(before) != std::u32string_view::npos) return true;
  if (std::u32string_view(U"@/_").find(after) != std::u32string_view::npos) return true;
  // A full stop protects only when a letter follows at once: "report" is left alone in
  // "report.pdf" but not in "report. Then".
  if (after == U'.') {
    auto next = char_at(text, end + 1);
    if (next && is_alphabetic(*next)) return true;
  }
  return false;
}

// The entry that the (ASCII) word should be spelled as, or nothing.
const std::string* best_entry(std::string_view word, const std::vector<Candidate>& candidates) {
  std::u32string w = to_code_points(to_lower(word));
  for (const auto& c : candidates) {
    if (c.lower == w) return c.entry;
  }
  std::u32string code = to_code_points(soundex(word));
  // One edit is allowed up to 5 letters, two from 6 and three from 9.
  std::size_t limit = std::max<std::size_t>(1, w.size() / 3);
  const std::string* best = nullptr;
  std::size_t best_distance = 0;
  for (const auto& c : candidates) {
    if (code.compare(0, 3, c.code, 0, 3) != 0) continue;
    if (c.lower.empty() || c.lower[0] != w[0]) continue;
    std::size_t gap = c.lower.size() > w.size() ? c.lower.size() - w.size() : w.size() - c.lower.size();
    // The distance is never below the gap in length, so for short words this only saves work; from
    // 9 letters on it also refuses a gap of 3 that `limit` would allow.
    if (gap >= 3) continue;
    std::size_t d = distance(w, c.lower);
    if (d > limit) continue;
    // On a tie the entry that comes first in the dictionary stays.
    if (best == nullptr || d < best_distance) {
      best = c.entry;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace

std::string soundex(std::string_view word) {
  std::u32string letters;
  for (char32_t cp : to_code_points(to_lower(word))) {
    if (is_alphabetic(cp)) letters.push_back(cp);
  }
  if (letters.empty()) return {};
  std::string code = upper_char(letters[0]);
  std::size_t length = char_count(code);
  int previous = sound_class(letters[0]);
  for (std::size_t i = 1; i < letters.size() && length < 4; ++i) {
    int cls = sound_class(letters[i]);
    if (cls != 0 && cls != previous) {
      code.push_back(static_cast<char>('0' + cls));
      ++length;
    }
    // A vowel resets `previous`, so a class is coded again after it, while h and w do not: the s
    // and c of "Ashcraft" count once, giving A261.
    if (letters[i] != U'h' && letters[i] != U'w') previous = cls;
  }
  for (; length < 4; ++length) code.push_back('0');
  return code;
}

std::size_t levenshtein(std::string_view a, std::string_view b) {
  return distance(to_code_points(a), to_code_points(b));
}

std::string respell_words(std::string_view text, const std::vector<std::string>& dictionary) {
  auto candidates = dictionary_candidates(dictionary);
  if (candidates.empty()) return std::string(text);
  std::string out(text);
  auto words = cached_regex("\\b[A-Za-z]{4,}\\b", false).find_all(out).matches;
  // From the last word to the first, so a replacement never moves the words still to come.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& m : words) ranges.emplace_back(m.start(), m.end());
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    auto [start, end] = *it;
    if (in_protected_context(out, start, end)) continue;
    std::string_view word = std::string_view(out).substr(start, end - start);
    const std::string* entry = best_entry(word, candidates);
    // The entry goes in exactly as the dictionary writes it; the word's own capitals are not
    // carried over.
    if (entry != nullptr && *entry != word) out.replace(start, end - start, *entry);
  }
  return out;
}

}  // namespace quintava
