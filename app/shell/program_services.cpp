#include "shell/program_services.h"

#include "common/fatal.h"
#include "dictation/hotkey.h"
#include "meetings/call_detection.h"
#include "meetings/report.h"
#include "records/history.h"
#include "services/milestones.h"
#include "services/sync_run.h"
#include "shell/program_runtime.h"

namespace quintava {
namespace {

// "installed" (stored by the first start only), then the active days when the history holds an
// entry of today.
void record_start_milestones(const Settings& settings) {
  record_milestones(kInstalledMilestone, settings);
  record_active_day(settings, has_history_today(load_history()));
}

void start_talk_keys(const AppHandle&, const AppState& state) {
  auto [sender, receiver] = make_channel<HotkeyEvent>();
  spawn_detached([hotkey = state.hotkey, sender = sender] { keyboard_hook_thread(hotkey, sender); });
}

}  // namespace

SetupServices program_services() {
  SetupServices services;
  services.start_periodic_sync = [](const AppHandle&, const SharedSettings& settings) {
    spawn_detached([settings] { periodic_sync_thread(program_sync_app(), settings); });
  };
  services.start_call_detection = [](const AppHandle& app, const SharedSettings& settings) {
    spawn_detached([app = std::weak_ptr(app), settings] { call_detection_thread(app, settings); });
  };
  services.start_tray_refresh = [](const AppHandle& app) {
    spawn_detached([app = std::weak_ptr(app)] { tray_refresh_thread(app); });
  };
  // The update check joins here when the update service is part of the program.
  services.record_start_milestones = record_start_milestones;
  services.start_talk_keys = start_talk_keys;
  return services;
}

}  // namespace quintava
