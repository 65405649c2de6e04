/*
 * Turns the meeting's elapsed time into a label and sets it on the tray item named by
 * kMeetingMenuItem.
 */
#include "pages/meeting_menu_item.h"

#include <algorithm>
#include <cstdio>

namespace quintava {

std::string meeting_menu_label(std::optional<std::chrono::steady_clock::duration> elapsed) {
  if (!elapsed) return "\u25CF Start Meeting Notes";
  // Part seconds are cut off and a negative duration counts as 0, so 75.9 seconds read 1:15.
  const long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(*elapsed).count());
  char clock[48];
  std::snprintf(clock, sizeof clock, "%lld:%02lld", seconds / 60, seconds % 60);
  return "\u25A0 Stop Meeting Notes (" + std::string(clock) + ")";
}

void update_meeting_menu_item(platform::PageHost& app, std::optional<std::chrono::steady_clock::duration> elapsed) {
  app.set_tray_item_text(kMeetingMenuItem, meeting_menu_label(elapsed));
}

}  // namespace quintava
