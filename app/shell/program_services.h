#pragma once
// The long-lived activities that the running program starts at setup.
#include "shell/setup.h"

namespace quintava {

SetupServices program_services();

}  // namespace quintava
