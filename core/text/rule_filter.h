#pragma once
// A quick look before a rule's search of the whole text: whether the rule may match at all.
#include <string.h>

#include <string>
#include <string_view>

#include "base/unicode.h"

namespace quintava {

// On text that is all ASCII, a rule whose every match holds a fixed word (its needle, lower-case
// ASCII, found in any letter case) cannot match where the lower-cased text lacks that word:
// skipping its search leaves the text as the search would. Other text is always searched. One
// filter follows one text through a run of rules: it lower-cases the text again only when a rule
// has changed it.
class RuleFilter {
 public:
  bool may_match(const std::string& text, std::string_view needle) {
    if (needle.empty()) return true;
    if (text != seen_) {
      seen_ = text;
      ascii_ = is_ascii(text);
      lower_ = ascii_ ? text : std::string();
      for (char& c : lower_) c = static_cast<char>(c | ((c >= 'A' && c <= 'Z') ? 0x20 : 0));
    }
    return !ascii_ || memmem(lower_.data(), lower_.size(), needle.data(), needle.size()) != nullptr;
  }

 private:
  std::string seen_;
  std::string lower_;
  bool ascii_ = false;
};

}  // namespace quintava
