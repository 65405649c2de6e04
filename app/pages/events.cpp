/*
 * Wraps a text, a number or no value as JSON and hands it to emit_json_to, whose result is
 * returned unchanged.
 */
#include "pages/events.h"

namespace quintava {

bool emit_text_to(std::string_view window, std::string_view event, std::string_view text) {
  return emit_json_to(window, event, nlohmann::json(std::string(text)));
}

bool emit_progress_to(std::string_view window, std::string_view event, double value) {
  return emit_json_to(window, event, nlohmann::json(value));
}

bool emit_signal_to(std::string_view window, std::string_view event) {
  // A default-constructed JSON value is null, so the event carries null.
  return emit_json_to(window, event, nlohmann::json());
}

}  // namespace quintava
