/*
 * Builds the two guarded records; the keys are read back through the guard because `loaded` is
 * already moved-from.
 */
#include "shell/app_state.h"

#include <utility>

namespace quintava {

AppState make_app_state(Settings loaded) {
  auto settings = make_shared_guarded(std::move(loaded));
  auto keys = settings->with([](Settings& record) { return record.talkKeys; });
  return {std::move(settings), make_shared_guarded(HotkeyState{std::move(keys), false})};
}

}  // namespace quintava
