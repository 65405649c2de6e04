/*
 * Matches a request's method and path against a list of routes and answers in JSON. Reads of
 * windows, tray and notifications ask the host directly, while window actions and tray clicks are
 * run on its event loop and waited for, with a 503 when no result comes back. Matching does not
 * look at the token, so control_authorised has to be asked before a request is passed to answer.
 */
#include "platform/virtual/control_surface.h"

#include <openssl/crypto.h>

#include "base/json_reader.h"
#include "platform/virtual/web_host.h"

namespace quintava::platform {
namespace {

using nlohmann::json;

json to_json(const WindowState& w) {
  return {{"label", w.label},         {"title", w.title},         {"visible", w.visible},
          {"focused", w.focused},     {"minimised", w.minimised}, {"maximised", w.maximised},
          {"clickThrough", w.click_through}, {"alwaysOnTop", w.always_on_top},
          {"x", w.x}, {"y", w.y}, {"width", w.width}, {"height", w.height}};
}

json to_json(const TrayIcon& icon) {
  json items = json::array();
  for (const auto& item : icon.items)
    items.push_back(item.separator ? json{{"separator", true}}
                                   : json{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
  return {{"id", icon.id}, {"tooltip", icon.tooltip}, {"items", items}};
}

// Empty segments are kept: "/a/b" gives "", "a", "b", and "/a/" gives "", "a", "". The loop runs
// while at equals the size so that the empty piece after a final slash is included.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto end = std::min(path.find('/', at), path.size());
    out.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

http::Response window_action(WebHost& host, const http::Request& request, const std::string& label,
                             const std::string& action) {
  if (!host.windows().exists(label)) return json_reply(404, "Window " + label + " not found");
  json args = json::object();
  if (!request.body.empty())
    if (auto fault = quintava::json::parse_value(request.body, args))
      return json_reply(400, "The body is not readable JSON: " + *fault);
  if (!args.is_object()) return json_reply(400, "The body must be a JSON object");
  enum Outcome { done, refused, unknown };
  // A size is read here, in range, so nothing wraps on its way to the window.
  auto size = [&args](const char* key) -> std::optional<int> {
    auto value = args.find(key);
    // Negative numbers and fractions are not unsigned in the parser's terms, so -5 and 1.5 give
    // nothing, as do 0 and 32768.
    if (value == args.end() || !value->is_number_unsigned()) return std::nullopt;
    const auto n = value->get<std::uint64_t>();
    return n >= 1 && n <= 32767 ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
  };
  const auto width = size("width"), height = size("height");
  // This check is what allows the resize branch on the loop to dereference both values; other
  // actions ignore them.
  if (action == "resize" && (!width || !height))
    return json_reply(400, "A window's width and height are whole numbers from 1 to 32767");
  // The work runs on the loop by value: it may still run after a timed-out wait has given up.
  auto outcome = host.run_on_loop([&host, label, action, width, height]() -> int {
    auto& windows = host.windows();
    if (action == "show") windows.show(label);
    else if (action == "hide") windows.hide(label);
    else if (action == "minimize") windows.minimize(label);
    else if (action == "unminimize") windows.unminimize(label);
    else if (action == "focus") windows.set_focus(label);
    else if (action == "maximize") windows.toggle_maximize(label);
    else if (action == "close") host.request_close(label);
    else if (action != "resize") return unknown;
    else if (!windows.user_resize(label, *width, *height)) return refused;
    return done;
  });
  if (!outcome) return json_reply(503, "The event loop does not answer");
  if (*outcome == unknown) return json_reply(404, "Unknown window action " + action);
  if (*outcome == refused) return json_reply(409, "The window refused " + action);
  // Read after the action, so a window that is gone by now, as after a close, answers 200 with
  // null.
  auto state = host.window(label);
  return json_reply(200, state ? to_json(*state) : json());
}

}  // namespace

http::Response json_reply(int status, const json& body) {
  // The replace handler puts U+FFFD in place of invalid UTF-8; by default dump would throw on such
  // text, for example in a window title.
  return http::json_response(status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool control_authorised(const WebHost& host, const http::Request& request) {
  const std::string expected = "Bearer " + host.control_token();
  auto given = request.header("Authorization");
  // The lengths must agree before the comparison, which reads given.size() bytes from both sides.
  // CRYPTO_memcmp takes the same time wherever the first difference lies. A repeated Authorization
  // header is refused.
  return host.trusted(request, false) && request.header_count("Authorization") == 1 &&
         given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

void ControlRoutes::add(std::string method, std::string_view pattern, Handler handler) {
  // Patterns are split by the same function as request paths, so their segments line up index by
  // index.
  routes_.push_back({std::move(method), segments(pattern), std::move(handler)});
}

http::Response ControlRoutes::answer(const http::Request& request) const {
  const auto path = segments(request.path);
  // The first match in the order of adding wins, and a wrong method ends in the same 404 as an
  // unknown path.
  for (const auto& route : routes_) {
    if (route.method != request.method || route.segments.size() != path.size()) continue;
    std::vector<std::string> parts;
    bool matches = true;
    for (std::size_t i = 0; matches && i < path.size(); ++i) {
      if (route.segments[i] == "*" && !path[i].empty()) parts.push_back(path[i]);
      else matches = route.segments[i] == path[i];
    }
    if (matches) return route.handler(request, parts);
  }
  return json_reply(404, "No such control request");
}

// The handlers keep a reference to the host, so it must outlive the returned routes.
ControlRoutes control_routes(WebHost& host, ControlTargets targets) {
  ControlRoutes routes;
  routes.add("GET", "/__control/windows", [&host](const http::Request&, const auto&) {
    json all = json::array();
    for (const auto& w : host.windows().states()) all.push_back(to_json(w));
    return json_reply(200, all);
  });
  routes.add("POST", "/__control/windows/*/*", [&host](const http::Request& request, const auto& parts) {
    return window_action(host, request, parts[0], parts[1]);
  });
  routes.add("GET", "/__control/tray", [&host](const http::Request&, const auto&) {
    auto icon = host.tray();
    return json_reply(200, icon ? to_json(*icon) : json());
  });
  routes.add("POST", "/__control/tray/*/click", [&host](const http::Request&, const auto& parts) {
    const std::string id = parts[0];
    // The id is captured by value because the click may still run after the wait has ended. An
    // empty result means no answer from the loop, and zero means nothing was clicked.
    auto clicked = host.run_on_loop([&host, id]() -> int { return host.click_tray_item(id); });
    if (!clicked) return json_reply(503, "The event loop does not answer");
    if (!*clicked) return json_reply(409, "No enabled tray item " + id);
    return json_reply(200, nullptr);
  });
  routes.add("GET", "/__control/notifications", [&host](const http::Request&, const auto&) {
    json all = json::array();
    for (const auto& n : host.notifications()) all.push_back({{"title", n.title}, {"body", n.body}});
    return json_reply(200, all);
  });
  add_device_routes(routes, std::move(targets));
  return routes;
}

}  // namespace quintava::platform
