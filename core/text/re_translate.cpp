// Translation of a built-in pattern into the text handed to the engine, so that word classes,
// word boundaries and back-references behave as the patterns expect (see re.h).
#include "text/re.h"

namespace quintava {
namespace {

// Letters, marks, decimal digits, connector punctuation and join controls of every script.
constexpr std::string_view kWordSet = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";

std::string word_class() { return "[" + std::string(kWordSet) + "]"; }
std::string non_word_class() { return "[^" + std::string(kWordSet) + "]"; }

std::string word_boundary() {
  auto w = word_class();
  return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
}

std::string non_word_boundary() {
  auto w = word_class();
  return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Copies the quoted text "\Q...\E" that starts at `i` (to the end of the pattern when "\E" is
// missing) as written, and moves `i` past it; false when no quote starts at `i`. Quoted text is
// literal, so nothing in it is translated.
bool copy_quoted(std::string_view p, std::size_t& i, std::string& out) {
  if (p.substr(i, 2) != "\\Q") return false;
  std::size_t close = p.find("\\E", i + 2);
  std::size_t end = close == std::string_view::npos ? p.size() : close + 2;
  out.append(p.substr(i, end - i));
  i = end;
  return true;
}

// Builds the class from its translated items. A "\W" inside a class cannot be written as a set
// item, so such a class becomes a group: [X\W] is "X or not a word character", [^X\W] is
// "a word character that is not X".
std::string emit_class(bool negated, std::string items, bool has_non_word) {
  if (!items.empty() && items[0] == '^') items.insert(0, "\\");
  if (!has_non_word) return std::string("[") + (negated ? "^" : "") + items + "]";
  if (items.empty()) return negated ? word_class() : non_word_class();
  if (negated) return "(?:(?![" + items + "])" + word_class() + ")";
  return "(?:[" + items + "]|" + non_word_class() + ")";
}

// Translates the character class that opens at `i`; moves `i` past it. An unterminated class is
// copied unchanged so that the engine reports it.
std::string translate_class(std::string_view p, std::size_t& i, WordForm form) {
  std::size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && p[j] == '^') {
    negated = true;
    ++j;
  }
  std::string items;
  bool has_non_word = false;
  if (j < p.size() && p[j] == ']') {  // a "]" right after the opening is a literal
    items += "\\]";
    ++j;
  }
  while (j < p.size() && p[j] != ']') {
    if (copy_quoted(p, j, items)) continue;
    if (p[j] == '\\' && j + 1 < p.size()) {
      char d = p[j + 1];
      if (form == WordForm::ascii) {
        items.append(p.substr(j, 2));
      } else if (d == 'w') {
        items += kWordSet;
      } else if (d == 'W') {
        has_non_word = true;
      } else {
        items.append(p.substr(j, 2));
      }
      j += 2;
    } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {  // POSIX class [:name:]
      auto close = p.find(":]", j + 2);
      std::size_t stop = close == std::string_view::npos ? p.size() : close + 2;
      items.append(p.substr(j, stop - j));
      j = stop;
    } else {
      items.push_back(p[j++]);
    }
  }
  if (j >= p.size()) {
    std::string rest(p.substr(i));
    i = p.size();
    return rest;
  }
  i = j + 1;
  return emit_class(negated, std::move(items), has_non_word);
}

}  // namespace

std::string translate_pattern(std::string_view p, WordForm form) {
  std::string out;
  out.reserve(p.size() * 2);
  std::size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '[') {
      out += translate_class(p, i, form);
      continue;
    }
    if (copy_quoted(p, i, out)) continue;
    if (c != '\\' || i + 1 >= p.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    char d = p[i + 1];
    bool word_escape = d == 'w' || d == 'W' || d == 'b' || d == 'B';
    if (word_escape && form == WordForm::ascii) {
      out.push_back('\\');
      out.push_back(d);
    } else if (d == 'w') {
      out += word_class();
    } else if (d == 'W') {
      out += non_word_class();
    } else if (d == 'b') {
      out += word_boundary();
    } else if (d == 'B') {
      out += non_word_boundary();
    } else if (d >= '1' && d <= '9') {
      // A back-reference matches the captured text exactly, even under (?i).
      std::size_t j = i + 1;
      while (j < p.size() && is_digit(p[j])) ++j;
      out += "(?-i:\\";
      out.append(p.substr(i + 1, j - i - 1));
      out += ")";
      i = j;
      continue;
    } else {
      out.push_back('\\');
      out.push_back(d);
    }
    i += 2;
  }
  return out;
}

}  // namespace quintava
