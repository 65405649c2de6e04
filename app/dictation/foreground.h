#pragma once
// The focused application, as the dictation records it when a recording starts.
#include <optional>

#include "text/foreground_app.h"
#include "platform/foreground.h"

namespace quintava {

// The focused application of this machine's desktop; three empty texts when there is none.
ForegroundApp foreground_window_info();

// The record for a foreground window as the platform reports it (nothing: no window).
ForegroundApp foreground_app_from(const std::optional<platform::ActiveWindow>& window);

}  // namespace quintava
