#pragma once
// The page interface script of the desktop (page_interface.h), carried by the web view's
// script-message channel instead of HTTP:
//   a call   postMessage([command, body, raw]) on the handler "quintava", whose reply is the answer
//            as text: "1" + JSON of the value, or "0" + JSON of the error;
//   an event the host evaluates `__quintava_event(name, payload)` in the page.
#include <string_view>

namespace quintava::platform::lnx {

// The name of the script-message handler.
inline constexpr std::string_view bridge_handler = "quintava";
// The page's function that takes one event.
inline constexpr std::string_view bridge_event_function = "__quintava_event";

std::string_view page_bridge_script();

}  // namespace quintava::platform::lnx
