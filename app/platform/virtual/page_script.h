#pragma once
// The page interface script of the virtual desktop (page_interface.h), carried over HTTP on
// 127.0.0.1: each call is a POST to "/__host/ipc/<command>" with the window's token and the call's
// place in its page's order ("label instance number"); answers and events come on the page
// instance's event stream ("/__host/events").
#include <string_view>

namespace quintava::platform {

std::string_view page_script();

}  // namespace quintava::platform
