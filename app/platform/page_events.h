#pragma once
// Events from the native side to one page window at a time. The program installs the sink that
// delivers them (the running page host's, send_events_to); until then, and in tests that install a
// recording sink, they go wherever the sink says. A send answers false when it could not be
// delivered; callers may ignore that.
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quintava::platform {

class PageHost;

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers one event with its JSON payload (null for an event without payload) to one window.
  virtual bool send(std::string_view window, std::string_view event, const nlohmann::json& payload) = 0;
  // Delivers a payload already written as JSON text on one line, as written (the keys of its
  // objects in their order). Sinks that keep JSON values take it through `send`, read back.
  virtual bool send_serialized(std::string_view window, std::string_view event, std::string_view payload);
};

// Installs the process-wide sink (nullptr removes it); sends without a sink answer false.
void set_event_sink(std::shared_ptr<EventSink> sink);
// Installs a sink that delivers to the pages of `host`. It holds the host weakly, so a late event
// never keeps it alive; once the host is gone, sends answer false.
void send_events_to(const std::shared_ptr<PageHost>& host);

bool emit_json_to(std::string_view window, std::string_view event, const nlohmann::json& payload);
// Sends a record in its own serialised form (JSON text on one line, such as the recording bar's
// state with its keys in their fixed order), which the page receives as written.
bool emit_serialized_to(std::string_view window, std::string_view event, std::string_view payload);

}  // namespace quintava::platform
