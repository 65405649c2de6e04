#include "shell/program_services.h"

#include "common/fatal.h"
#include "common/runtime.h"
#include "dictation/controller.h"
#include "dictation/hotkey.h"
#include "meetings/call_detection.h"
#include "meetings/report.h"
#include "services/milestones.h"
#include "services/sync_run.h"
#include "services/updates.h"
#include "shell/program_runtime.h"

namespace quintava {
namespace {

// The hook and the controller over one new channel; the controller thread takes over the dictation
// state and the receiving end (which cannot be copied, so both travel in one shared holder).
void start_talk_keys(const AppHandle& app, const AppState& state) {
  auto [sender, receiver] = make_channel<HotkeyEvent>();
  spawn_detached([hotkey = state.hotkey, sender = sender] { keyboard_hook_thread(hotkey, sender); });
  DictationState dictation = init_dictation(app, state.settings);
  dictation.record_usage = record_dictation_usage;
  auto parts = std::make_shared<std::pair<DictationState, HotkeyReceiver>>(std::move(dictation), std::move(receiver));
  spawn_detached([parts, sender = sender] {
    dictation_thread(std::move(parts->first), std::move(parts->second), sender);
  });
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
  // Off the event loop: the active-day check reads the whole history, which may be large, and the
  // start need not wait for it.
  services.record_start_milestones = [](const Settings& settings) {
    blocking_pool().post([settings] { record_start_milestones(settings); });
  };
  services.start_talk_keys = start_talk_keys;
  services.spawn_update_task = [](const AppHandle& app) {
    spawn_update_task(program_update_app(app), program_runtime());
  };
  return services;
}

}  // namespace quintava
