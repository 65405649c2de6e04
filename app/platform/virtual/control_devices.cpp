// The control surface's routes for the virtual desktop and the virtual audio devices.
#include <nlohmann/json.hpp>

#include "platform/virtual/audio_devices.h"
#include "platform/virtual/control_surface.h"
#include "platform/virtual/desktop.h"

namespace quintava::platform {
namespace {

using nlohmann::json;
using Handler = std::function<void(const json& body, httplib::Response& response)>;

void reply(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// A control route with the token check and a JSON body (empty: an empty object).
httplib::Server::Handler route(const WebHost& host, Handler handler) {
  return [&host, handler](const httplib::Request& request, httplib::Response& response) {
    if (!control_authorised(host, request)) return reply(response, 403, "Not allowed");
    json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return reply(response, 400, "The body is not JSON");
    try {
      handler(body, response);
    } catch (const json::exception& e) {
      reply(response, 400, std::string("Bad request: ") + e.what());
    }
  };
}

using KeyCode = std::function<std::optional<std::uint16_t>(std::string_view)>;

std::optional<std::uint16_t> key_of(const json& body, const KeyCode& key_code) {
  if (body.contains("key") && body["key"].is_string())
    return key_code ? key_code(body["key"].get<std::string>()) : std::nullopt;
  if (body.contains("code") && body["code"].is_number_unsigned() && body["code"].get<unsigned>() <= 0xFFFF)
    return static_cast<std::uint16_t>(body["code"].get<unsigned>());
  return std::nullopt;
}

json desktop_state(VirtualDesktop& desktop) {
  json focused;
  if (auto window = desktop.foreground()->active_window())
    focused = {{"title", window->title}, {"exePath", window->exe_path}, {"description", window->description}};
  auto box = desktop.text_box();
  auto clip = desktop.clipboard_content();
  const char* kinds[] = {"empty", "text", "other"};
  json actions = json::array();
  for (const auto& action : desktop.actions()) actions.push_back(action.what);
  return {{"focused", focused},
          {"textBox", {{"text", box.text}, {"caret", box.caret}, {"anchor", box.anchor}}},
          {"selected", desktop.selected_text()},
          {"clipboard", {{"kind", kinds[static_cast<int>(clip.kind)]}, {"text", clip.text}}},
          {"actions", actions}};
}

void add_desktop_routes(httplib::Server& server, const WebHost& host, std::shared_ptr<VirtualDesktop> desktop,
                        KeyCode key_code) {
  // "lose" releases a key without the hook seeing it, as a release behind the lock screen is lost.
  server.Post(R"(/__control/keys/(press|release|tap|lose))",
              [&host, desktop, key_code](const httplib::Request& request, httplib::Response& response) {
                const std::string action = request.matches[1];
                route(host, [desktop, action, &key_code](const json& body, httplib::Response& response) {
                  auto code = key_of(body, key_code);
                  if (!code) return reply(response, 400, "Name a key with \"key\" or \"code\"");
                  if (action == "lose") {
                    desktop->release_unseen(*code);
                    desktop->wait_idle();
                    return reply(response, 200, nullptr);
                  }
                  if (action != "release") desktop->press(*code);
                  desktop->wait_idle();
                  if (action != "press") desktop->release(*code);
                  desktop->wait_idle();
                  reply(response, 200, nullptr);
                })(request, response);
              });
  server.Get("/__control/desktop", route(host, [desktop](const json&, httplib::Response& response) {
               reply(response, 200, desktop_state(*desktop));
             }));
  server.Post("/__control/desktop/focus", route(host, [desktop](const json& body, httplib::Response& response) {
                if (body.is_null()) desktop->focus(std::nullopt);
                else
                  desktop->focus(ActiveWindow{body.value("title", ""), body.value("exePath", ""),
                                              body.value("description", "")});
                reply(response, 200, desktop_state(*desktop));
              }));
  server.Post("/__control/desktop/text", route(host, [desktop](const json& body, httplib::Response& response) {
                std::optional<std::size_t> caret;
                if (body.contains("caret")) caret = body.at("caret").get<std::size_t>();
                desktop->set_text(body.at("text").get<std::string>(), caret);
                reply(response, 200, desktop_state(*desktop));
              }));
  server.Post("/__control/desktop/select", route(host, [desktop](const json& body, httplib::Response& response) {
                desktop->select(body.at("anchor").get<std::size_t>(), body.at("caret").get<std::size_t>());
                reply(response, 200, desktop_state(*desktop));
              }));
  // Faults of the desktop: an elevated window that refuses simulated input, a clipboard held by
  // another program. Members left out keep their state.
  server.Post("/__control/desktop/faults", route(host, [desktop](const json& body, httplib::Response& response) {
                if (!body.is_object()) return reply(response, 400, "Send an object");
                if (body.contains("elevated")) desktop->set_elevated(body.at("elevated").get<bool>());
                if (body.contains("clipboardLocked")) desktop->lock_clipboard(body.at("clipboardLocked").get<bool>());
                reply(response, 200, desktop_state(*desktop));
              }));
  server.Post("/__control/desktop/clipboard",
              route(host, [desktop](const json& body, httplib::Response& response) {
                auto kind = body.at("kind").get<std::string>();
                ClipboardContent content;
                if (kind == "text") content = {ClipboardContent::Kind::Text, body.at("text").get<std::string>()};
                else if (kind == "other") content.kind = ClipboardContent::Kind::Other;
                else if (kind != "empty") return reply(response, 400, "Unknown clipboard kind " + kind);
                desktop->set_clipboard(content);
                reply(response, 200, desktop_state(*desktop));
              }));
}

std::shared_ptr<virt::VirtualAudioDevice> virtual_device(std::shared_ptr<AudioDevice> device) {
  return std::dynamic_pointer_cast<virt::VirtualAudioDevice>(device);
}

void add_audio_routes(httplib::Server& server, const WebHost& host, std::shared_ptr<virt::VirtualAudioSystem> audio) {
  server.Get("/__control/audio", route(host, [audio](const json&, httplib::Response& response) {
               json inputs = json::array();
               if (auto devices = audio->input_devices())
                 for (const auto& device : *devices.value) inputs.push_back(device->name().value_or(""));
               auto speakers = virtual_device(audio->default_output_device());
               reply(response, 200, {{"inputs", inputs}, {"speakersPlayed", speakers ? speakers->played().size() : 0}});
             }));
  server.Post(R"(/__control/audio/(microphone|speakers))",
              [&host, audio](const httplib::Request& request, httplib::Response& response) {
                const bool microphone = request.matches[1] == "microphone";
                route(host, [audio, microphone](const json& body, httplib::Response& response) {
                  auto device = virtual_device(microphone ? audio->default_input_device()
                                                          : audio->default_output_device());
                  if (!device) return reply(response, 404, "There is no such device");
                  if (body.contains("wav")) {
                    if (auto error = device->feed_wav(body.at("wav").get<std::string>()))
                      return reply(response, 400, *error);
                  } else {
                    device->feed(body.at("samples").get<std::vector<float>>());
                  }
                  reply(response, 200, nullptr);
                })(request, response);
              });
}

}  // namespace

void add_device_routes(httplib::Server& server, const WebHost& host, ControlTargets targets) {
  if (targets.desktop) add_desktop_routes(server, host, std::move(targets.desktop), std::move(targets.key_code));
  if (targets.audio) add_audio_routes(server, host, std::move(targets.audio));
}

}  // namespace quintava::platform
