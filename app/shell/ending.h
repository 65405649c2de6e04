#pragma once
// What the program does before it ends, however it ends (the tray's Quit, an end signal, the loss
// of the display): the running meeting and every meeting still being finished are stored with what
// they hold, waiting at most 5 s for the transcription of what was recorded, and what waits unsaved
// (dictations and meetings that a full disk kept in memory) is written once more.
#include "shell/app_state.h"

namespace quintava {

// May run more than once, from any thread but the event loop's; a later run finds nothing to do.
void save_before_end(const AppState& state);

}  // namespace quintava
