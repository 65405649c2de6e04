#pragma once
// The program's command table: every command that the pages can call, with its arguments in their
// reading order and how it runs.
#include "shell/command_table.h"

namespace quintava {

CommandTable program_commands();

}  // namespace quintava
