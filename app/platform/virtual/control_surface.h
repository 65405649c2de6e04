#pragma once
// The control surface: lets tests and a person drive and read the native side of the running
// program over the page host's server, under "/__control/", with the control token as a bearer
// token. Requests must come through our own address and carry no Origin other than our own.
//
//   GET  /__control/windows                      every window's state
//   POST /__control/windows/LABEL/ACTION         show, hide, minimize, unminimize, focus, close,
//                                                maximize, resize {"width","height"}
//   GET  /__control/tray                         the tray icon and its items (null without one)
//   POST /__control/tray/ID/click                a click on a menu item
//   GET  /__control/notifications                the notifications posted so far
#include <httplib.h>

namespace quintava::platform {

class WebHost;

void add_control_routes(httplib::Server& server, WebHost& host);

}  // namespace quintava::platform
