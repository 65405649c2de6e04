#include "shell/program_services.h"

#include "common/fatal.h"
#include "dictation/hotkey.h"

namespace quintava {
namespace {

void start_talk_keys(const AppHandle&, const AppState& state) {
  auto [sender, receiver] = make_channel<HotkeyEvent>();
  spawn_detached([hotkey = state.hotkey, sender = sender] { keyboard_hook_thread(hotkey, sender); });
}

}  // namespace

SetupServices program_services() {
  SetupServices services;
  // The sync thread, the call detection, the tray refresh, the milestones and the update check
  // join here when the meetings and the online services are part of the program.
  services.start_talk_keys = start_talk_keys;
  return services;
}

}  // namespace quintava
