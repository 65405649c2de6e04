/*
 * Compares a large answer with the last one kept for its command and tags a changed one anew.
 */
#include "platform/kept_answers.h"

namespace quintava::platform {

KeptAnswers::Answer KeptAnswers::decide(std::string_view command, std::uint64_t page_tag, const std::string& json_text) {
  if (json_text.size() < kept_answer_size) return {};
  auto kept = kept_.find(command);
  if (kept == kept_.end()) kept = kept_.emplace(std::string(command), Kept{}).first;
  if (page_tag != 0 && kept->second.tag == page_tag && kept->second.text == json_text)
    return {Answer::Kind::same, page_tag};
  // Incremented before use, so tags start at 1 and 0 stays free.
  kept->second = {++last_tag_, json_text};
  return {Answer::Kind::keep, last_tag_};
}

}  // namespace quintava::platform
