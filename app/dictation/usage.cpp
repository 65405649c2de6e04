#include "dictation/usage.h"

namespace quintava {

std::optional<std::string_view> dictation_milestone(std::size_t stored_before) {
  if (stored_before == 0) return "first_dictation";
  if (stored_before == 9) return "dictation_10";
  return std::nullopt;
}

void record_dictation_usage(std::size_t stored_before, const Settings& settings) {
  // The milestone recorder of services/ is called here once it is built:
  //   if (auto name = dictation_milestone(stored_before)) record_milestones(*name, settings);
  //   record_active_day(settings, true);
  (void)stored_before;
  (void)settings;
}

}  // namespace quintava
