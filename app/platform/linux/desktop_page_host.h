#pragma once
// The page host of the Linux desktop (gtk_host.h), as the factory starts it.
#include <memory>
#include <string>
#include <variant>

#include "platform/page_host.h"

namespace quintava::platform::lnx {

// Starts GTK on the calling thread, which then runs the event loop, and makes the windows (hidden)
// with their pages loading; an error text when it cannot.
std::variant<std::shared_ptr<PageHost>, std::string> start_desktop_page_host(PageHostSetup setup);

}  // namespace quintava::platform::lnx
