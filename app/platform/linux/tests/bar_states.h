#pragma once
// The bar's states written short in tests, as the page's JSON form: the keys given replace those of
// the bar's first state (a hidden dictation bar, "fluid", scale 1).
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/linux/bar_look.h"

namespace quintava::platform::lnx {

inline PillState pill_of(std::string_view text) {
  const auto json = nlohmann::json::parse(text);
  PillState state = BarState().given();
  const auto phases = {PillPhase::hidden, PillPhase::recording, PillPhase::processing, PillPhase::done, PillPhase::error};
  for (PillPhase phase : phases)
    if (json.value("phase", std::string(pill_phase_text(state.phase))) == pill_phase_text(phase)) state.phase = phase;
  for (PillMode mode : {PillMode::none, PillMode::dictation, PillMode::command})
    if (json.value("mode", std::string(pill_mode_text(state.mode))) == pill_mode_text(mode)) state.mode = mode;
  state.level = json.value("level", state.level);
  state.locked = json.value("locked", state.locked);
  state.message = json.value("message", state.message);
  state.theme = json.value("theme", state.theme);
  state.accent = json.value("accent", state.accent);
  state.scale = json.value("scale", state.scale);
  state.elapsed = json.value("elapsed", state.elapsed);
  return state;
}

}  // namespace quintava::platform::lnx
