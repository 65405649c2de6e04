/*
 * Keeps the one process-wide sink and hands events to it. Each emit takes its own reference under
 * the lock and sends after releasing it, so a sink replaced meanwhile lives until that send
 * returns, and a sink may emit or install another from within a send.
 */
#include "platform/page_events.h"

#include <mutex>

#include "platform/page_host.h"

namespace quintava::platform {
namespace {

std::mutex sink_lock;
std::shared_ptr<EventSink> current_sink;

std::shared_ptr<EventSink> sink() {
  std::lock_guard guard(sink_lock);
  return current_sink;
}

class PageHostSink : public EventSink {
 public:
  explicit PageHostSink(std::weak_ptr<PageHost> host) : host_(std::move(host)) {}
  bool send(std::string_view window, std::string_view event, const nlohmann::json& payload) override {
    // Holds the host alive for the length of this call.
    auto host = host_.lock();
    return host && host->send_event(window, event, payload);
  }
  bool send_serialized(std::string_view window, std::string_view event, std::string_view payload) override {
    auto host = host_.lock();
    return host && host->send_serialized_event(window, event, payload);
  }

 private:
  std::weak_ptr<PageHost> host_;
};

}  // namespace

bool EventSink::send_serialized(std::string_view window, std::string_view event, std::string_view payload) {
  // Parses without exceptions: malformed text gives a discarded value, which is answered with
  // false.
  auto value = nlohmann::json::parse(payload, nullptr, false);
  return !value.is_discarded() && send(window, event, value);
}

void send_events_to(const std::shared_ptr<PageHost>& host) { set_event_sink(std::make_shared<PageHostSink>(host)); }

void set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard guard(sink_lock);
  // A replaced sink without other owners is destroyed here under the lock, so its destructor must
  // not emit or install.
  current_sink = std::move(sink);
}

bool emit_json_to(std::string_view window, std::string_view event, const nlohmann::json& payload) {
  auto target = sink();
  return target && target->send(window, event, payload);
}

bool emit_serialized_to(std::string_view window, std::string_view event, std::string_view payload) {
  auto target = sink();
  return target && target->send_serialized(window, event, payload);
}

}  // namespace quintava::platform
