#pragma once
// The page interface script of the virtual desktop (page_interface.h), carried over HTTP on
// 127.0.0.1: each call is a POST to "/__host/ipc/<command>" with the window's token, the call's
// place in its page's order ("label instance number") and the tag of the large answer the page
// keeps for the command (../kept_answers.h); answers and events come on the page instance's event
// stream ("/__host/events").
#include <string_view>

namespace quintava::platform {

std::string_view page_script();

}  // namespace quintava::platform
