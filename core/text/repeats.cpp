#include "text/repeats.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "text/re.h"
#include "base/unicode.h"

namespace quintava {

namespace {

constexpr std::array<std::string_view, 16> kKeptWhenDoubled{
    "so", "ha",   "no",   "go",   "had",  "bye",   "far",   "that",
    "very", "haha", "yeah", "more", "many", "knock", "again", "really"};

constexpr std::array<std::string_view, 6> kProtectDoubledIs{"it",    "what",    "thing",
                                                            "point", "problem", "question"};

constexpr std::size_t kLongestPhrase = 4;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// The word lower-cased, keeping only letters, digits and straight apostrophes.
std::string comparison_form(std::string_view word) {
  std::string lower = to_lower(word);
  std::string out;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    char32_t c = next_code_point(lower, pos);
    if (c == U'\'' || is_alphanumeric(c)) append_utf8(out, c);
  }
  return out;
}

// The byte offset where the word's trailing run of non-alphanumeric characters begins.
std::size_t trailing_marks_start(std::string_view word) {
  std::size_t end = word.size();
  while (end > 0) {
    std::size_t start = previous_boundary(word, end);
    std::size_t probe = start;
    if (is_alphanumeric(next_code_point(word, probe))) break;
    end = start;
  }
  return end;
}

bool ends_sentence(std::string_view word) {
  if (word.empty()) return false;
  char last = word.back();
  return last == '.' || last == '!' || last == '?';
}

// The words as a linked list, so that removing a copy keeps the identity (and order) of every
// other word. A word's id is its index in the original text.
class WordList {
 public:
  explicit WordList(std::string_view text) {
    words_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1);
    std::size_t pos = 0;
    while (true) {
      std::size_t cut = text.find(' ', pos);
      std::string_view word =
          text.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
      int id = static_cast<int>(words_.size());
      words_.push_back({std::string(word), comparison_form(word), id - 1, id + 1});
      if (cut == std::string_view::npos) break;
      pos = cut + 1;
    }
    words_.back().next = kNone;
  }

  static constexpr int kNone = -1;

  int size() const { return static_cast<int>(words_.size()); }
  int next(int id) const { return words_[id].next; }
  int prev(int id) const { return words_[id].prev; }

  // The ids of the 2n words that start at `start`; fewer (the rest set to kNone) at the end.
  std::array<int, 2 * kLongestPhrase> window(int start, std::size_t n) const {
    std::array<int, 2 * kLongestPhrase> ids;
    ids.fill(kNone);
    int id = start;
    for (std::size_t k = 0; k < 2 * n && id != kNone; ++k, id = words_[id].next) ids[k] = id;
    return ids;
  }

  // True when the n words from `start` are said again right after them.
  bool is_repeat(int start, std::size_t n) const {
    auto ids = window(start, n);
    if (ids[2 * n - 1] == kNone) return false;
    for (std::size_t k = 0; k < n; ++k) {
      const std::string& first = words_[ids[k]].key;
      if (first.empty() || first != words_[ids[n + k]].key) return false;
    }
    if (ends_sentence(words_[ids[n - 1]].text)) return false;
    if (n == 1) {
      const std::string& key = words_[start].key;
      if (contains(kKeptWhenDoubled, key)) return false;
      int before = words_[start].prev;
      if (key == "is" && before != kNone && contains(kProtectDoubledIs, words_[before].key)) {
        return false;
      }
    }
    return true;
  }

  // Removes the second copy; the last word of the first copy takes over the trailing marks of the
  // last word of the second copy. Returns the ids of the removed words and the changed word.
  int collapse(int start, std::size_t n, std::vector<int>& removed) {
    auto ids = window(start, n);
    Word& keep = words_[ids[n - 1]];
    const std::string& gone = words_[ids[2 * n - 1]].text;
    keep.text.resize(trailing_marks_start(keep.text));
    keep.text.append(gone, trailing_marks_start(gone));
    keep.key = comparison_form(keep.text);
    int after = words_[ids[2 * n - 1]].next;
    keep.next = after;
    if (after != kNone) words_[after].prev = ids[n - 1];
    removed.assign(ids.begin() + static_cast<std::ptrdiff_t>(n),
                   ids.begin() + static_cast<std::ptrdiff_t>(2 * n));
    return ids[n - 1];
  }

  std::string join(int head) const {
    std::string out;
    out.reserve(words_.size() * 8);
    for (int id = head; id != kNone; id = words_[id].next) {
      if (id != head) out += ' ';
      out += words_[id].text;
    }
    return out;
  }

 private:
  struct Word {
    std::string text;
    std::string key;
    int prev;
    int next;
  };
  std::vector<Word> words_;
};

}  // namespace

std::string fix_stutter_hyphens(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (const auto& m : cached_regex(R"(\b([A-Za-z]{1,4})-\s+)", false).find_all(text).matches) {
    std::string fragment = to_lower(m.get(1));
    std::string_view following = take_chars(text.substr(m.end(0)), char_count(fragment));
    if (fragment != to_lower(following)) continue;
    out.append(text.substr(copied, m.start(0) - copied));
    copied = m.end(0);
  }
  out.append(text.substr(copied));
  return out;
}

// Each search looks for the longest repeated phrase, then the leftmost. Instead of rescanning the
// whole text after every collapse, every (length, start) window that was checked and found no
// repeat stays checked until a collapse changes a word it covers (or the word before it); the
// result is the same as a fresh search from the start after each collapse, at a cost that grows
// with the length of the text rather than its square.
namespace {

// The windows of one phrase length still to check: every start from `cursor` on (in text order),
// and the few earlier starts in `rechecks` that a collapse touched.
struct Pending {
  int cursor = 0;
  std::set<int> rechecks;

  int next() const {
    if (!rechecks.empty() && (cursor == WordList::kNone || *rechecks.begin() < cursor)) {
      return *rechecks.begin();
    }
    return cursor;
  }
  void checked(int id, const WordList& words) {
    if (rechecks.erase(id) == 0) cursor = words.next(id);
  }
  void recheck(int id) {
    if (cursor == WordList::kNone || id < cursor) rechecks.insert(id);
  }
};

}  // namespace

std::string collapse_repeated_phrases(std::string_view text) {
  WordList words(text);
  std::array<Pending, kLongestPhrase + 1> pending;
  std::vector<int> removed;
  bool collapsed = true;
  while (collapsed) {
    collapsed = false;
    for (std::size_t n = kLongestPhrase; n >= 1 && !collapsed; --n) {
      for (int start = pending[n].next(); start != WordList::kNone; start = pending[n].next()) {
        if (!words.is_repeat(start, n)) {
          pending[n].checked(start, words);
          continue;
        }
        int changed = words.collapse(start, n, removed);
        int after = words.next(changed);
        for (auto& lane : pending) {
          for (int id : removed) {
            lane.rechecks.erase(id);
            if (lane.cursor == id) lane.cursor = after;
          }
        }
        // Windows that cover the changed word, or start right after it, need a fresh look.
        for (std::size_t m = 1; m <= kLongestPhrase; ++m) {
          int from = changed;
          for (std::size_t k = 0; k < 2 * m && words.prev(from) != WordList::kNone; ++k) {
            from = words.prev(from);
          }
          for (int id = from; id != WordList::kNone; id = words.next(id)) {
            pending[m].recheck(id);
            if (id == after) break;
          }
        }
        collapsed = true;
        break;
      }
    }
  }
  return words.join(0);
}

}  // namespace quintava
