#pragma once
// The machine's own services, the same on every desktop of this system: the data folders, durable
// file writes, the processor, the application icon, the credential store, the OS version report
// and the real clock. The program builds them once and gives them to the chosen desktop's builder.
#include "platform/platform.h"

namespace quintava::platform {

// A platform with those services filled and every other one null, for a desktop's builder to fill.
Platform machine_platform();

}  // namespace quintava::platform
