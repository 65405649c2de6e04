/*
 * Finds, brings forward and hides the settings window through the page host, keeping no state
 * here; a close request becomes a hide, so a later show still finds the window.
 */
#include "pages/settings_window.h"

namespace quintava {

std::optional<platform::WindowState> settings_window(const platform::PageHost& app) {
  return app.window(kSettingsWindow);
}

void show_settings_window(platform::PageHost& app) {
  if (!settings_window(app)) return;
  app.show(kSettingsWindow);
  app.unminimize(kSettingsWindow);
  app.set_focus(kSettingsWindow);
}

void on_settings_window_event(platform::PageHost& app, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::close_requested) return;
  event.prevent = true;
  app.hide(kSettingsWindow);
}

}  // namespace quintava
