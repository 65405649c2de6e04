#pragma once
// The services of the virtual desktop, for tests and machines without a desktop session: the
// simulated keyboard, key output, clipboard, focused window and clock of one VirtualDesktop, virtual
// sound devices, a consent store set by tests, and a launcher that records instead of running; the
// machine's own services (posix/) beside them. Its page host is start_virtual_page_host (web_host.h).
#include "platform/platform.h"

namespace quintava::platform::virt {

// Every service of the virtual desktop (the page host aside).
Platform make_virtual_platform();

}  // namespace quintava::platform::virt
