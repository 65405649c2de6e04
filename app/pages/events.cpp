#include "pages/events.h"

#include <mutex>

namespace quintava {
namespace {

std::mutex sink_lock;
std::shared_ptr<EventSink> current_sink;

std::shared_ptr<EventSink> sink() {
  std::lock_guard guard(sink_lock);
  return current_sink;
}

}  // namespace

void set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard guard(sink_lock);
  current_sink = std::move(sink);
}

bool emit_json_to(std::string_view window, std::string_view event, const nlohmann::json& payload) {
  auto target = sink();
  return target && target->send(window, event, payload);
}

bool emit_text_to(std::string_view window, std::string_view event, std::string_view text) {
  return emit_json_to(window, event, nlohmann::json(std::string(text)));
}

bool emit_progress_to(std::string_view window, std::string_view event, double value) {
  return emit_json_to(window, event, nlohmann::json(value));
}

bool emit_signal_to(std::string_view window, std::string_view event) {
  return emit_json_to(window, event, nlohmann::json());
}

}  // namespace quintava
