/*
 * Names a milestone at two exact counts; any other, such as 10, gives none.
 */
#include "dictation/usage.h"

namespace quintava {

std::optional<std::string_view> dictation_milestone(std::size_t stored_before) {
  if (stored_before == 0) return "first_dictation";
  if (stored_before == 9) return "dictation_10";
  return std::nullopt;
}

}  // namespace quintava
