/*
 * Turns a state of the bar into JSON text: the two enumerations become words through their
 * switches, and the writer adds the keys in a fixed order.
 */
#include "platform/recording_bar.h"

#include <charconv>

#include "base/json_writer.h"

namespace quintava::platform {
namespace {

// The double nearest to the shortest decimal text of a float, so 0.1f is written "0.1".
double shortest_float(float value) {
  // Widening 0.1f directly would give 0.10000000149011612; by way of the text "0.1" it becomes the
  // double 0.1. The shortest text of any float fits in 32 characters.
  char text[32];
  auto written = std::to_chars(text, text + sizeof text, value);
  double out = 0;
  std::from_chars(text, written.ptr, out);
  return out;
}

}  // namespace

std::string_view pill_phase_text(PillPhase phase) {
  switch (phase) {
    case PillPhase::hidden: return "hidden";
    case PillPhase::recording: return "recording";
    case PillPhase::processing: return "processing";
    case PillPhase::done: return "done";
    case PillPhase::error: return "error";
  }
  // Reached only by a value outside the enumeration, such as a cast integer.
  return "hidden";
}

std::string_view pill_mode_text(PillMode mode) {
  switch (mode) {
    case PillMode::none: return "";
    case PillMode::dictation: return "dictation";
    case PillMode::command: return "command";
  }
  return "";
}

std::string serialize_pill_state(const PillState& state) {
  json::Writer w;
  w.begin_object();
  w.key("phase");
  w.string(pill_phase_text(state.phase));
  w.key("level");
  w.number(shortest_float(state.level));
  w.key("mode");
  w.string(pill_mode_text(state.mode));
  w.key("locked");
  w.boolean(state.locked);
  w.key("message");
  w.string(state.message);
  w.key("theme");
  w.string(state.theme);
  w.key("accent");
  w.string(state.accent);
  w.key("scale");
  // Already a double, as `elapsed` is, so it needs no shortening.
  w.number(state.scale);
  w.key("elapsed");
  w.number(state.elapsed);
  w.end_object();
  return w.take();
}

}  // namespace quintava::platform
