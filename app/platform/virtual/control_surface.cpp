#include "platform/virtual/control_surface.h"

#include <openssl/crypto.h>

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

void reply(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

}  // namespace

bool control_authorised(const WebHost& host, const httplib::Request& request) {
  const std::string expected = "Bearer " + host.control_token();
  auto given = request.get_header_value("Authorization");
  return host.trusted(request, false) && request.get_header_value_count("Authorization") == 1 &&
         given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

namespace {

// Wraps a control handler with the token check.
template <typename Handler>
auto guarded(WebHost& host, Handler handler) {
  return [&host, handler](const httplib::Request& request, httplib::Response& response) {
    if (!control_authorised(host, request)) return reply(response, 403, "Not allowed");
    handler(request, response);
  };
}

void window_action(WebHost& host, const httplib::Request& request, httplib::Response& response) {
  const std::string label = request.matches[1];
  const std::string action = request.matches[2];
  if (!host.windows().exists(label)) return reply(response, 404, "Window " + label + " not found");
  json args = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (!args.is_object()) return reply(response, 400, "The body must be a JSON object");
  enum Outcome { done, refused, unknown };
  // The work runs on the loop by value: it may still run after a timed-out wait has given up.
  auto outcome = host.run_on_loop([&host, label, action, args]() -> int {
    auto& windows = host.windows();
    if (action == "show") windows.show(label);
    else if (action == "hide") windows.hide(label);
    else if (action == "minimize") windows.minimize(label);
    else if (action == "unminimize") windows.unminimize(label);
    else if (action == "focus") windows.set_focus(label);
    else if (action == "maximize") windows.toggle_maximize(label);
    else if (action == "close") host.request_close(label);
    else if (action != "resize") return unknown;
    else if (!args.value("width", json()).is_number_integer() || !args.value("height", json()).is_number_integer() ||
             !windows.user_resize(label, args["width"].get<int>(), args["height"].get<int>()))
      return refused;
    return done;
  });
  if (!outcome) return reply(response, 503, "The event loop does not answer");
  if (*outcome == unknown) return reply(response, 404, "Unknown window action " + action);
  if (*outcome == refused) return reply(response, 409, "The window refused " + action);
  auto state = host.window(label);
  reply(response, 200, state ? to_json(*state) : json());
}

}  // namespace

void add_control_routes(httplib::Server& server, WebHost& host, ControlTargets targets) {
  server.Get("/__control/windows", guarded(host, [&host](const httplib::Request&, httplib::Response& response) {
               json all = json::array();
               for (const auto& w : host.windows().states()) all.push_back(to_json(w));
               reply(response, 200, all);
             }));
  server.Post(R"(/__control/windows/([^/]+)/([^/]+))",
              guarded(host, [&host](const httplib::Request& request, httplib::Response& response) {
                window_action(host, request, response);
              }));
  server.Get("/__control/tray", guarded(host, [&host](const httplib::Request&, httplib::Response& response) {
               auto icon = host.tray();
               reply(response, 200, icon ? to_json(*icon) : json());
             }));
  server.Post(R"(/__control/tray/([^/]+)/click)",
              guarded(host, [&host](const httplib::Request& request, httplib::Response& response) {
                const std::string id = request.matches[1];
                auto clicked = host.run_on_loop([&host, id]() -> int { return host.click_tray_item(id); });
                if (!clicked) return reply(response, 503, "The event loop does not answer");
                if (!*clicked) return reply(response, 409, "No enabled tray item " + id);
                reply(response, 200, nullptr);
              }));
  server.Get("/__control/notifications",
             guarded(host, [&host](const httplib::Request&, httplib::Response& response) {
               json all = json::array();
               for (const auto& n : host.notifications()) all.push_back({{"title", n.title}, {"body", n.body}});
               reply(response, 200, all);
             }));
  add_device_routes(server, host, std::move(targets));
}

}  // namespace quintava::platform
