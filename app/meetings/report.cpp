#include "meetings/report.h"


#include <nlohmann/json.hpp>

#include "common/fatal.h"
#include "meetings/running.h"
#include "pages/meeting_menu_item.h"
#include "pages/events.h"
#include "platform/clock.h"
#include "platform/platform.h"

namespace quintava {

namespace {

nlohmann::ordered_json pill_json(std::string_view phase, std::string_view message, std::string_view theme,
                                 std::string_view accent, double scale) {
  return {{"phase", phase}, {"level", 0.0},      {"mode", ""},     {"locked", false}, {"message", message},
          {"theme", theme}, {"accent", accent}, {"scale", scale}, {"elapsed", 0.0}};
}

}  // namespace

void show_meeting_pill(const MeetingApp& app, const Settings& settings, std::string_view phase,
                       std::string_view message, unsigned seconds) {
  if (app && app->window("pill")) app->show("pill");
  emit_json_to("pill", "pill",
               nlohmann::json::parse(pill_json(phase, message, settings.theme, settings.customAccent,
                                               settings.indicatorScale).dump()));
  spawn_detached([seconds, clock = platform::current().clock] {
    clock->sleep_for(std::chrono::seconds(seconds));
    emit_json_to("pill", "pill", nlohmann::json::parse(pill_json("hidden", "", "", "", 0).dump()));
  });
}

void refresh_meeting_menu_item(const MeetingApp& app) {
  if (!meeting_is_running()) {
    if (app) update_meeting_menu_item(*app, std::nullopt);
    return;
  }
  // The meeting may end between the two looks: the item then reads the start text.
  if (app) update_meeting_menu_item(*app, meeting_elapsed());
}

void show_meeting_toggle_error(std::string_view message) {
  emit_json_to("pill", "pill", nlohmann::json::parse(pill_json("error", message, "", "", 0).dump()));
}

void announce_meetings_changed() { emit_signal_to("settings", "meetings-changed"); }

void tray_refresh_thread(std::weak_ptr<platform::PageHost> app) {
  const auto clock = platform::current().clock;
  while (true) {
    clock->sleep_for(std::chrono::seconds(5));
    auto running = app.lock();
    if (!running) return;
    if (meeting_is_running()) refresh_meeting_menu_item(running);
  }
}

}  // namespace quintava
