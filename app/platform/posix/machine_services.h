#pragma once
// The machine's own services, the same on every desktop of this system: the data folders, durable
// file writes, the processor, the application icon, the credential store and the OS version report.
#include "platform/platform.h"

namespace quintava::platform {

// Fills those services of `platform`; the desktop's builder fills the rest.
void serve_machine_services(Platform& platform);

}  // namespace quintava::platform
