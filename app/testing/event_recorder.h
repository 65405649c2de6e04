#pragma once
// An event sink that keeps every event sent to the pages, in order, for tests to read or wait for.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pages/events.h"

namespace quintava::testing {

struct SentEvent {
  std::string window;
  std::string event;
  nlohmann::json payload;  // null for an event without payload
  std::string text = {};   // the payload as written, when it was sent in its own serialised form
  bool operator==(const SentEvent&) const = default;
};

class EventRecorder : public EventSink {
 public:
  bool send(std::string_view window, std::string_view event, const nlohmann::json& payload) override {
    return record({std::string(window), std::string(event), payload, ""});
  }
  bool send_serialized(std::string_view window, std::string_view event, std::string_view text) override {
    return record({std::string(window), std::string(event), nlohmann::json::parse(text), std::string(text)});
  }
  std::vector<SentEvent> events() {
    std::lock_guard guard(lock_);
    return events_;
  }
  // The events of one name, in order.
  std::vector<SentEvent> named(std::string_view event) {
    std::lock_guard guard(lock_);
    std::vector<SentEvent> out;
    for (const auto& e : events_)
      if (e.event == event) out.push_back(e);
    return out;
  }
  // Waits until the recorded events satisfy `done`; false after 60 s (a hang guard: a sanitizer build
  // on a loaded machine takes many seconds for a dictation).
  bool wait_until(const std::function<bool(const std::vector<SentEvent>&)>& done) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return done(events_); });
  }
  void clear() {
    std::lock_guard guard(lock_);
    events_.clear();
  }

 private:
  bool record(SentEvent event) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
    changed_.notify_all();
    return true;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SentEvent> events_;
};

}  // namespace quintava::testing
