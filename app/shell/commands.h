#pragma once
// The program's command table: every command that the pages can call, with its arguments in their
// reading order and how it runs.
#include "services/sync_run.h"
#include "shell/command_table.h"

namespace quintava {

// The table over the program's services: `sync` is where the sync commands and the sync runs that
// a save starts go.
CommandTable program_commands(const SyncApp& sync);

}  // namespace quintava
