#include "dictation/pill.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "base/json_writer.h"
#include "common/fatal.h"
#include "pages/events.h"
#include "platform/platform.h"

namespace quintava {

namespace {

using namespace std::chrono_literals;

// Bar window size and its distance from the monitor's lower edge, in logical pixels.
constexpr double kBarWidth = 460;
constexpr double kBarHeight = 140;
constexpr double kBarMargin = 70;

constexpr auto kMessageHide = 1800ms;
constexpr auto kToastHide = 2000ms;

// The generation of the state shown last. Its lock also orders each generation test with its send,
// so a hide that found its generation current is sent before any newer state.
std::mutex generation_lock;
PillGeneration generation = 0;

// The double nearest to the shortest decimal text of a float, so 0.1f is written "0.1".
double shortest_float(float value) {
  char text[32];
  auto written = std::to_chars(text, text + sizeof text, value);
  double out = 0;
  std::from_chars(text, written.ptr, out);
  return out;
}

std::int32_t to_pixel(double value) {
  if (std::isnan(value)) return 0;
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), low, high));
}

void hide_after(Duration delay, PillGeneration shown) {
  auto clock = platform::current().clock;
  spawn_detached([clock, delay, shown] {
    clock->sleep_for(delay);
    emit_pill_state_if_current(pill_state(kPillHidden), shown);
  });
}

}  // namespace

std::string serialize_pill_state(const PillState& state) {
  json::Writer w;
  w.begin_object();
  w.key("phase");
  w.string(state.phase);
  w.key("level");
  w.number(shortest_float(state.level));
  w.key("mode");
  w.string(state.mode);
  w.key("locked");
  w.boolean(state.locked);
  w.key("message");
  w.string(state.message);
  w.key("theme");
  w.string(state.theme);
  w.key("accent");
  w.string(state.accent);
  w.key("scale");
  w.number(state.scale);
  w.key("elapsed");
  w.number(state.elapsed);
  w.end_object();
  return w.take();
}

bool emit_pill_state(const PillState& state) {
  // The record's own form goes to the page as written, its keys in their fixed order.
  return emit_serialized_to(kPillWindow, kPillEvent, serialize_pill_state(state));
}

PillState style_pill_state(Guarded<Settings>& settings, PillState state) {
  settings.with([&](const Settings& s) {
    state.theme = s.theme;
    state.accent = s.customAccent;
    state.scale = s.indicatorScale;
  });
  return state;
}

PillState pill_state(std::string_view phase) {
  PillState state;
  state.phase = phase;
  return state;
}

PillGeneration emit_new_pill_state(const PillState& state) {
  std::lock_guard guard(generation_lock);
  ++generation;
  emit_pill_state(state);
  return generation;
}

PillGeneration current_pill_generation() {
  std::lock_guard guard(generation_lock);
  return generation;
}

bool emit_pill_state_if_current(const PillState& state, PillGeneration shown) {
  std::lock_guard guard(generation_lock);
  if (shown != generation) return false;
  emit_pill_state(state);
  return true;
}

std::pair<std::int32_t, std::int32_t> pill_position(const platform::Monitor& monitor) {
  const double s = monitor.scale;
  const double x = (monitor.width - kBarWidth * s) * 0.5;
  const double y = monitor.height - kBarHeight * s - kBarMargin * s;
  return {to_pixel(x), to_pixel(y)};
}

void show_pill(const AppHandle& app) {
  if (!app || !app->window(kPillWindow)) return;
  const auto [x, y] = pill_position(app->primary_monitor());
  app->set_position(kPillWindow, x, y);
  app->set_click_through(kPillWindow, true);
  app->show(kPillWindow);
}

void show_pill_message(const AppHandle& app, Guarded<Settings>& settings, std::string_view text, bool error) {
  show_pill(app);
  PillState state = pill_state(error ? kPillError : kPillDone);
  state.message = text;
  hide_pill_after_message(emit_new_pill_state(style_pill_state(settings, std::move(state))));
}

void hide_pill_after_message(PillGeneration shown) { hide_after(kMessageHide, shown); }

void hide_pill_after_toast(PillGeneration shown) { hide_after(kToastHide, shown); }

}  // namespace quintava
