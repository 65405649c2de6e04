#pragma once
// The end of the program when its X display goes away (the X server ended, the session closed):
// Xlib then calls its I/O error handler, after which it ends the process itself, so the handler
// never returns. Instead of ending inside GTK or WebKit, the program stores what it holds (what
// was registered here, run on a thread of its own for at most 10 s) and ends with exit code 0.
#include <functional>

namespace quintava::platform::lnx {

// Installs the handler; call once GTK has opened the display (GTK installs its own then).
void end_cleanly_when_display_lost();

// What the program stores before such an end.
void when_display_lost(std::function<void()> save);

// Whether the display still answers; when it is gone, the handler ends the program from here.
void check_display();

}  // namespace quintava::platform::lnx
