#pragma once
// The services of the virtual desktop, for tests and machines without a desktop session: the
// simulated keyboard, key output, clipboard, focused window and clock of one VirtualDesktop, virtual
// sound devices, a consent store set by tests, and a launcher that records instead of running;
// beside the machine's own services, which the program gives it. Its page host is
// start_virtual_page_host (web_host.h).
#include "platform/platform.h"

namespace quintava::platform::virt {

// Every service of the virtual desktop (the page host aside), added to `machine`, a platform with the
// machine's own services filled; its clock is the simulation's.
Platform make_virtual_platform(Platform machine);

}  // namespace quintava::platform::virt
