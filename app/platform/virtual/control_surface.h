#pragma once
// The control surface: lets tests and a person drive and read the native side of the running
// program over the page host's server, under "/__control/", with the control token as a bearer
// token. Requests must come through our own address and carry no Origin other than our own; their
// bodies may be up to 4 MiB (sound samples). The handlers may wait (for the event loop, the
// virtual desktop), so they run on the server's worker threads.
//
//   GET  /__control/windows                      every window's state
//   POST /__control/windows/LABEL/ACTION         show, hide, minimize, unminimize, focus, close,
//                                                maximize, resize {"width","height"} (1 to 32767)
//   GET  /__control/tray                         the tray icon and its items (null without one)
//   POST /__control/tray/ID/click                a click on a menu item
//   GET  /__control/notifications                the notifications posted so far
//
// The virtual desktop and audio devices (when the host was given them):
//   POST /__control/keys/press|release|tap       {"key": key name} or {"code": virtual-key code};
//                                                answers {"at": when the key changed last, on
//                                                the clock of "actionTimes"}
//   POST /__control/keys/lose                    the same; releases the key unseen by the hook
//   GET  /__control/desktop                      focused application, its text box, clipboard,
//                                                the log of simulated keys and clipboard use
//                                                ("actions") and the times of its entries
//                                                ("actionTimes": microseconds of the desktop's
//                                                monotonic clock)
//   POST /__control/desktop/focus                {"title","exePath","description"}; null: none
//   POST /__control/desktop/text                 {"text", "caret"?}
//   POST /__control/desktop/select               {"anchor", "caret"}
//   POST /__control/desktop/clipboard            {"kind": "text"|"empty"|"other", "text"?}
//   POST /__control/desktop/faults               {"elevated"?: bool, "clipboardLocked"?: bool}
//   GET  /__control/audio                        input device names, samples the speakers played
//   POST /__control/audio/microphone|speakers    {"wav": path} or {"samples": [...]}: sound fed to
//                                                the default input / the default output's loopback
//                                                (a regular file of at most 64 MiB; the device queues
//                                                at most 16 Mi samples)
//   POST /__control/consent                      the microphone consent store's whole tree: {"name",
//                                                "openable"?, "values"?, "subkeys"?}; null: no key
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/virtual/http_server.h"

namespace quintava::platform {

class WebHost;
class VirtualDesktop;
class VirtualConsentStore;
namespace virt {
class VirtualAudioSystem;
}

// What the control surface drives beside the host's own windows and tray; either may be null.
struct ControlTargets {
  std::shared_ptr<VirtualDesktop> desktop;
  std::shared_ptr<virt::VirtualAudioSystem> audio;
  // The virtual-key code of a key name; without it keys are named by "code" only.
  std::function<std::optional<std::uint16_t>(std::string_view name)> key_code;
  std::shared_ptr<VirtualConsentStore> consent = nullptr;
};

// The control surface's routes: a method, a path pattern whose "*" segments stand for one segment
// of the path each (handed to the handler in order), and the handler.
class ControlRoutes {
 public:
  using Handler = std::function<http::Response(const http::Request& request, const std::vector<std::string>& parts)>;
  void add(std::string method, std::string_view pattern, Handler handler);
  // Answers an authorised request; 404 when no route matches.
  http::Response answer(const http::Request& request) const;

 private:
  struct Entry {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Entry> routes_;
};

// Every route of the control surface over `host` and `targets`.
ControlRoutes control_routes(WebHost& host, ControlTargets targets);

// Whether a control request carries the control token and came through our own address.
bool control_authorised(const WebHost& host, const http::Request& request);

// The desktop, audio and consent-store routes (control_devices.cpp).
void add_device_routes(ControlRoutes& routes, ControlTargets targets);

// A response with `body` as JSON.
http::Response json_reply(int status, const nlohmann::json& body);

}  // namespace quintava::platform
