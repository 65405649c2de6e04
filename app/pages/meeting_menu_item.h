#pragma once
// The tray's meeting item: its label follows the meeting state. The tray refresh and the meeting
// code set it; before the tray exists a change does nothing.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/page_host.h"

namespace quintava {

inline constexpr std::string_view kMeetingMenuItem = "meeting";

// "● Start Meeting Notes" without a meeting; with one, "■ Stop Meeting Notes (M:SS)" for the
// whole seconds elapsed (minutes without hours, so 75 minutes read 75:00).
std::string meeting_menu_label(std::optional<std::chrono::steady_clock::duration> elapsed);

// Sets the meeting item's label from the time elapsed since the running meeting started (nothing:
// no meeting is held). A failure to set it is ignored.
void update_meeting_menu_item(platform::PageHost& app, std::optional<std::chrono::steady_clock::duration> elapsed);

}  // namespace quintava
