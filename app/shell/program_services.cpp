#include "shell/program_services.h"

#include "common/fatal.h"
#include "dictation/hotkey.h"
#include "services/sync_run.h"
#include "shell/program_runtime.h"

namespace quintava {
namespace {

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
  // The call detection, the tray refresh, the milestones and the update check join here when the
  // meetings and the insights and update services are part of the program.
  services.start_talk_keys = start_talk_keys;
  return services;
}

}  // namespace quintava
