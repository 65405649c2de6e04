#include "meetings/report.h"

#include "common/fatal.h"
#include "dictation/pill.h"
#include "meetings/running.h"
#include "pages/events.h"
#include "pages/meeting_menu_item.h"
#include "platform/clock.h"
#include "platform/platform.h"

namespace quintava {

void hide_pill_after_delay(std::chrono::seconds delay, PillGeneration shown) {
  spawn_detached([delay, shown, clock = platform::current().clock] {
    clock->sleep_for(delay);
    emit_pill_state_if_current(pill_state(kPillHidden), shown);
  });
}

void show_meeting_pill(const MeetingApp& app, const Settings& settings, PillPhase phase,
                       std::string_view message, unsigned seconds) {
  PillState state = pill_state(phase);
  state.message = message;
  state.theme = settings.theme;
  state.accent = settings.customAccent;
  state.scale = settings.indicatorScale;
  // Shown where it stood last: neither moved nor focused.
  show_pill_in_place(app);
  hide_pill_after_delay(std::chrono::seconds(seconds), emit_new_pill_state(state));
}

void refresh_meeting_menu_item(const MeetingApp& app) {
  if (!meeting_is_running()) {
    if (app) update_meeting_menu_item(*app, std::nullopt);
    return;
  }
  // The meeting may end between the two looks: the item then reads the start text.
  if (app) update_meeting_menu_item(*app, meeting_elapsed());
}

void announce_meetings_changed() { emit_signal_to("settings", "meetings-changed"); }

void tray_refresh_thread(std::weak_ptr<platform::PageHost> app) {
  const auto clock = platform::current().clock;
  while (true) {
    // Without a meeting the thread sleeps until one starts: an idle program wakes for nothing.
    wait_for_running_meeting();
    clock->sleep_for(std::chrono::seconds(5));
    auto running = app.lock();
    if (!running) return;
    if (meeting_is_running()) refresh_meeting_menu_item(running);
  }
}

}  // namespace quintava
