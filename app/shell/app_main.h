#pragma once
// The program's entry point.

namespace quintava {

// Start-up in its fixed order (the failure hook, the single instance, the meetings an earlier run
// left unfinished marked "interrupted", the settings, the application state, the application
// context on its own thread, the page host with the command handler, the setup hook), then the
// event loop on the calling thread until the tray's quit or an end signal (Ctrl+C, SIGTERM); then
// what the program holds is stored (`save_before_end`) and the process ends with exit code 0,
// running no code of the program's at exit. When the display of its windows goes away, the same
// is stored and the process ends with 0 from where the display was found gone. A second start while an instance runs asks that instance to show its
// settings window and ends with 0. Every start-up failure is fatal: the failure hook reports it
// and the process ends with exit code 101.
[[noreturn]] void app_main();

}  // namespace quintava
