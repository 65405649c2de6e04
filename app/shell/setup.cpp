/*
 * Starts the background activities and connects the tray and the settings window to their
 * handlers. Only the tray step ends the sequence early: its error returns at once, with the
 * activities before it already started. The handlers registered here hold the app weakly and do
 * nothing once it is gone.
 */
#include "shell/setup.h"

#include "dictation/hotkey.h"
#include "pages/settings_window.h"
#include "records/settings_file.h"
#include "shell/tray.h"

namespace quintava {
namespace {

std::optional<std::string> build_tray(const AppHandle& app, const AppContext& context, const AppState& state) {
  // Checked before anything is created, so this failure leaves no tray behind.
  if (!context.default_icon) return std::string("the application has no default window icon for the tray");
  auto label = state.settings->with([](const Settings& settings) { return hotkey_label(settings.talkKeys); });
  auto icon = tray_icon(tray_status_text(label));
  icon.image = context.default_icon;
  if (!app->create_tray(std::move(icon)))
    return std::string("the tray icon \"main\" exists already");
  // The state is captured by value, since the handler runs after this function has returned.
  app->on_tray_menu_event([weak = std::weak_ptr(app), state](const std::string& id) {
    if (auto running = weak.lock()) on_tray_menu_event(running, state, id);
  });
  return std::nullopt;
}

void prepare_settings_window(const AppHandle& app, const AppState& state) {
  // Without a settings window there is nothing to hide or show; setup still continues.
  if (!settings_window(*app)) return;
  app->on_window_event(kSettingsWindow, [weak = std::weak_ptr(app)](platform::WindowEvent& event) {
    if (auto running = weak.lock()) on_settings_window_event(*running, event);
  });
  const bool onboarded = state.settings->with([](const Settings& settings) { return settings.onboarded; });
  // Before onboarding the window is shown whether or not a tray is reachable, so the question
  // below is not asked.
  if (!onboarded) {
    app->show(kSettingsWindow);
    return;
  }
  // Without a tray to reach the program by, its settings window is shown at every start.
  app->when_tray_known([weak = std::weak_ptr(app)](bool reachable) {
    // The answer may come after setup has returned, so the app is locked again here.
    if (auto running = weak.lock(); running && !reachable) running->show(kSettingsWindow);
  });
}

}  // namespace

std::optional<std::string> setup(const AppHandle& app, const AppContext& context, const AppState& state,
                                 const SetupServices& services) {
  // Calling an empty std::function throws, so each member is tested before its call.
  if (services.start_periodic_sync) services.start_periodic_sync(app, state.settings);
  if (services.start_call_detection) services.start_call_detection(app, state.settings);
  if (services.start_tray_refresh) services.start_tray_refresh(app);
  if (auto error = build_tray(app, context, state)) return error;
  prepare_settings_window(app, state);
  if (services.record_start_milestones)
    services.record_start_milestones(state.settings->with([](const Settings& s) { return clone_settings(s); }));
  if (services.start_talk_keys) services.start_talk_keys(app, state);
  if (services.spawn_update_task) services.spawn_update_task(app);
  return std::nullopt;
}

}  // namespace quintava
