// Replacement templates and the replace and test helpers over the cached expressions (see re.h).
#include <charconv>
#include <optional>

#include "text/re.h"
#include "base/unicode.h"

namespace quintava {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_name_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Inserts the group a reference names: a whole decimal number is a group number, anything else a
// group name; an unset or unknown group inserts nothing.
void append_group(std::string& out, const Captures& captures, std::string_view name) {
  std::size_t number = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (!name.empty() && ec == std::errc() && end == name.data() + name.size()) {
    out.append(captures.get(number));
    return;
  }
  if (auto text = captures.group(name)) out.append(*text);
}

// Fills in a template that has already been through `expand_replacement_template`.
void append_expanded(std::string& out, const Captures& captures, std::string_view tmpl) {
  std::size_t i = 0;
  while (i < tmpl.size()) {
    std::size_t dollar = tmpl.find('$', i);
    if (dollar == std::string_view::npos) break;
    out.append(tmpl.substr(i, dollar - i));
    i = dollar;
    if (i + 1 < tmpl.size() && tmpl[i + 1] == '$') {
      out.push_back('$');
      i += 2;
      continue;
    }
    if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
      std::size_t close = tmpl.find('}', i + 2);
      if (close != std::string_view::npos) {
        append_group(out, captures, tmpl.substr(i + 2, close - i - 2));
        i = close + 1;
        continue;
      }
    } else {
      std::size_t j = i + 1;
      while (j < tmpl.size() && is_name_char(tmpl[j])) ++j;
      if (j > i + 1) {
        append_group(out, captures, tmpl.substr(i + 1, j - i - 1));
        i = j;
        continue;
      }
    }
    out.push_back('$');  // not a reference: a literal dollar sign
    ++i;
  }
  out.append(tmpl.substr(i));
}

// Replaces every match of `re` in `text` by what `append` writes for it. Ill-formed UTF-8 is
// first decoded lossily, so the result is always well-formed.
template <typename Append>
std::string replace_matches(const Regex& re, std::string_view input, Append&& append) {
  std::optional<SearchText> subject(std::in_place, input);
  std::string owned;
  std::string_view text = input;
  if (!subject->well_formed()) {
    owned = from_utf8_lossy(input);
    text = owned;
    subject.emplace(text);
  }
  // A search that hits the backtracking limit leaves the text as this rule found it, so the scan
  // ends there: going on would pay for the limit again at every later start that hits it.
  MatchList list = re.find_all(*subject, OnSearchError::stop);
  if (list.matches.empty() || list.failed) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  for (const auto& m : list.matches) {
    out.append(text.substr(last, m.start() - last));
    append(out, m);
    last = m.end();
  }
  out.append(text.substr(last));
  return out;
}

}  // namespace

std::string expand_replacement_template(std::string_view replacement) {
  std::string out;
  out.reserve(replacement.size() + 8);
  std::size_t i = 0;
  while (i < replacement.size()) {
    if (replacement[i] == '$' && i + 1 < replacement.size() && is_ascii_digit(replacement[i + 1])) {
      std::size_t j = i + 1;
      while (j < replacement.size() && is_ascii_digit(replacement[j])) ++j;
      out += "${";
      out.append(replacement.substr(i + 1, j - i - 1));
      out += "}";
      i = j;
    } else {
      out.push_back(replacement[i++]);
    }
  }
  return out;
}

std::string expand_template(const Captures& captures, std::string_view replacement) {
  std::string out;
  append_expanded(out, captures, expand_replacement_template(replacement));
  return out;
}

std::string replace_all(std::string_view text, std::string_view pattern, std::string_view replacement,
                        bool case_insensitive) {
  const Regex& re = cached_regex(pattern, case_insensitive);
  std::string tmpl = expand_replacement_template(replacement);
  return replace_matches(re, text, [&](std::string& out, const Captures& m) { append_expanded(out, m, tmpl); });
}

std::string replace_all_with(std::string_view text, std::string_view pattern, bool case_insensitive,
                             const ReplaceFunction& fn) {
  const Regex& re = cached_regex(pattern, case_insensitive);
  return replace_matches(re, text, [&](std::string& out, const Captures& m) { out += fn(m); });
}

bool is_match(std::string_view text, std::string_view pattern, bool case_insensitive) {
  return cached_regex(pattern, case_insensitive).is_match(text);
}

}  // namespace quintava
