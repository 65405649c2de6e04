#include "dictation/pill.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "common/fatal.h"
#include "dictation/bar_message.h"
#include "pages/config.h"
#include "platform/platform.h"

namespace quintava {

namespace {

using namespace std::chrono_literals;

// The bar window's distance from the monitor's lower edge, in logical pixels (its size is the
// window's, pages/config.h).
constexpr double kBarMargin = 70;

constexpr auto kMessageHide = 1800ms;
constexpr auto kToastHide = 2000ms;

// The generation of the state shown last. Its lock also orders each generation test with its send,
// so a hide that found its generation current is sent before any newer state.
std::mutex generation_lock;
PillGeneration generation = 0;

std::int32_t to_pixel(double value) {
  if (std::isnan(value)) return 0;
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), low, high));
}

// A state's message as the bar shows it (the whole of a shortened one goes to standard error),
// settled before any lock is taken.
PillState fitted(PillState state) {
  if (!state.message.empty()) state.message = fit_bar_message(state.message);
  return state;
}

void hide_after(Duration delay, PillGeneration shown) {
  auto clock = platform::current().clock;
  spawn_detached([clock, delay, shown] {
    clock->sleep_for(delay);
    emit_pill_state_if_current(pill_state(kPillHidden), shown);
  });
}

}  // namespace

PillMode pill_mode(DictationMode mode) {
  return mode == DictationMode::command ? PillMode::command : PillMode::dictation;
}

bool emit_pill_state(const PillState& state) {
  const auto bar = platform::current().recording_bar;
  return bar && bar->update(state);
}

PillState style_pill_state(Guarded<Settings>& settings, PillState state) {
  settings.with([&](const Settings& s) {
    state.theme = s.theme;
    state.accent = s.customAccent;
    state.scale = s.indicatorScale;
  });
  return state;
}

PillState pill_state(PillPhase phase) {
  PillState state;
  state.phase = phase;
  return state;
}

PillGeneration emit_new_pill_state(const PillState& state) {
  const PillState shown = fitted(state);
  std::lock_guard guard(generation_lock);
  ++generation;
  emit_pill_state(shown);
  return generation;
}

PillGeneration current_pill_generation() {
  std::lock_guard guard(generation_lock);
  return generation;
}

bool emit_pill_state_if_current(const PillState& state, PillGeneration shown) {
  const PillState sent = fitted(state);
  std::lock_guard guard(generation_lock);
  if (shown != generation) return false;
  emit_pill_state(sent);
  return true;
}

std::pair<std::int32_t, std::int32_t> pill_position(const platform::Monitor& monitor) {
  const double s = monitor.scale;
  const double x = (monitor.width - kBarWindowWidth * s) * 0.5;
  const double y = monitor.height - kBarWindowHeight * s - kBarMargin * s;
  return {to_pixel(x), to_pixel(y)};
}

void show_pill(const AppHandle& app) {
  const auto bar = platform::current().recording_bar;
  if (!app || !bar) return;
  const auto [x, y] = pill_position(app->primary_monitor());
  bar->place(platform::PillPlace{x, y});
  bar->show();
}

bool show_pill_in_place(const AppHandle& app) {
  const auto bar = platform::current().recording_bar;
  return app && bar && bar->show();
}

namespace {

PillGeneration show_message(const AppHandle& app, Guarded<Settings>& settings, std::string_view text, bool error) {
  show_pill(app);
  PillState state = pill_state(error ? kPillError : kPillDone);
  state.message = text;
  return emit_new_pill_state(style_pill_state(settings, std::move(state)));
}

}  // namespace

void show_pill_message(const AppHandle& app, Guarded<Settings>& settings, std::string_view text, bool error) {
  hide_pill_after_message(show_message(app, settings, text, error));
}

PillGeneration show_standing_pill_error(const AppHandle& app, Guarded<Settings>& settings, std::string_view text) {
  return show_message(app, settings, text, true);
}

void hide_pill_after_message(PillGeneration shown) { hide_after(kMessageHide, shown); }

void hide_pill_after_toast(PillGeneration shown) { hide_after(kToastHide, shown); }

}  // namespace quintava
