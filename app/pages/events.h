#pragma once
// Events from the native side to one page window at a time, through the process-wide sink
// (../platform/page_events.h: the page host installs it, tests install recording ones).
#include <string_view>

#include "platform/page_events.h"

namespace quintava {

using platform::emit_json_to;
using platform::emit_serialized_to;
using platform::EventSink;
using platform::send_events_to;
using platform::set_event_sink;

bool emit_text_to(std::string_view window, std::string_view event, std::string_view text);
bool emit_progress_to(std::string_view window, std::string_view event, double value);
bool emit_signal_to(std::string_view window, std::string_view event);

}  // namespace quintava
