#pragma once
// How a meeting tells the user what happens: messages on the recording bar, the tray's meeting
// item, and the events of the settings window.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/page_host.h"
#include "platform/recording_bar.h"
#include "records/settings.h"

namespace quintava {

using MeetingApp = std::shared_ptr<platform::PageHost>;

// Puts a meeting message on the recording bar, where it stood last, with the user's theme, accent
// and bar size, and hides it `seconds` later unless a newer state was shown meanwhile.
void show_meeting_pill(const MeetingApp& app, const Settings& settings, platform::PillPhase phase,
                       std::string_view message, unsigned seconds);

// A thread that sends the hidden state after `delay` on the platform clock, when the state shown
// as `shown` is still the newest on the bar.
void hide_pill_after_delay(std::chrono::seconds delay, std::uint64_t shown);

// Writes the tray's meeting item from the running meeting (its running time) or its absence.
void refresh_meeting_menu_item(const MeetingApp& app);

// Sends "meetings-changed" to the settings window; a failure is ignored.
void announce_meetings_changed();

// Every 5 s while a meeting records, the tray's meeting item gets its running time; without a
// meeting the thread waits for one to start. Ends only when the application is gone (it holds the
// application weakly), which it notices at its first look after a start.
void tray_refresh_thread(std::weak_ptr<platform::PageHost> app);

}  // namespace quintava
