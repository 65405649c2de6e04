#pragma once
// The settings window: the program's only ordinary window. It lives as long as the program; closing
// it only hides it, and the tray, the first start and a finished meeting bring it back.
#include <optional>
#include <string_view>

#include "platform/page_host.h"

namespace quintava {

inline constexpr std::string_view kSettingsWindow = "settings";

// The settings window's state; nothing when there is no such window.
std::optional<platform::WindowState> settings_window(const platform::PageHost& app);

// Shows the settings window, restores it when minimised and gives it the keyboard focus, in this
// order; a failed request does not stop the next one. Does nothing without the window.
void show_settings_window(platform::PageHost& app);

// The settings window's event handler: a close request is prevented and the window hidden instead.
void on_settings_window_event(platform::PageHost& app, platform::WindowEvent& event);

}  // namespace quintava
