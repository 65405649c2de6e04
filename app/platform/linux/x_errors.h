#pragma once
// X protocol errors on the display of the windows. GDK ends the program at an error that none of
// its traps waits for (a request of GTK's or WebKit's on a window that is gone, a popup wider than
// X allows): a meeting being recorded would be lost with it. Here such an error is written to
// standard error and the program goes on; the errors that GDK's traps wait for still reach them.
// The program's own X services check each of their requests on connections of their own (XCB).
namespace quintava::platform::lnx {

// Call once GTK has opened the display; later calls do nothing.
void keep_going_after_x_errors();

}  // namespace quintava::platform::lnx
