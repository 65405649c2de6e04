// The control surface's routes for the virtual desktop and the virtual audio devices.
#include <chrono>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/consent_store.h"
#include "platform/virtual/control_surface.h"
#include "platform/virtual/desktop.h"

namespace quintava::platform {
namespace {

using nlohmann::json;
using Handler = std::function<http::Response(const json& body, const std::vector<std::string>& parts)>;

// A control route's handler over its JSON body (empty: an empty object).
ControlRoutes::Handler with_body(Handler handler) {
  // The returned function holds its own copy of the handler, because the route outlives this call.
  // Only JSON exceptions become a 400 here; other exceptions pass through to the caller.
  return [handler](const http::Request& request, const std::vector<std::string>& parts) {
    // Starting from an object keeps an empty request apart from an explicit null, which the focus
    // and consent routes read as "none". An empty consent request therefore fails on its absent
    // "name" instead of removing the tree.
    json body = json::object();
    if (!request.body.empty())
      if (auto fault = quintava::json::parse_value(request.body, body))
        return json_reply(400, "The body is not readable JSON: " + *fault);
    try {
      // Handlers read members with at() and get(), which throw when a member is absent or of the
      // wrong type; the catch below turns that into a 400, so they need no checks of their own for
      // it.
      return handler(body, parts);
    } catch (const json::exception& e) {
      return json_reply(400, std::string("Bad request: ") + e.what());
    }
  };
}

using KeyCode = std::function<std::optional<std::uint16_t>(std::string_view)>;

std::optional<std::uint16_t> key_of(const json& body, const KeyCode& key_code) {
  // A text "key" decides the result alone: an unknown name gives nothing even when a valid "code"
  // is also sent. The contains test must come first, since operator[] on a const object has no
  // defined result for an absent member.
  if (body.contains("key") && body["key"].is_string())
    return key_code ? key_code(body["key"].get<std::string>()) : std::nullopt;
  if (body.contains("code") && body["code"].is_number_unsigned() && body["code"].get<unsigned>() <= 0xFFFF)
    return static_cast<std::uint16_t>(body["code"].get<unsigned>());
  return std::nullopt;
}

// A time of the desktop's clock in whole microseconds since its epoch. On the real clock that is the
// system's monotonic clock, which other processes on the machine read too (benchmarks compare them).
std::int64_t monotonic_micros(Clock::TimePoint time) {
  // The cast cuts towards zero, so 1500 nanoseconds after the epoch become 1 microsecond.
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

// Why a request names no key: an unknown name, or neither a name nor a code.
std::string unnamed_key(const json& body) {
  // This is the same test as in key_of, so the message fits the branch that failed. Without a
  // key_code function, each key name ends up here as unknown.
  if (body.contains("key") && body["key"].is_string())
    return "Unknown key name \"" + body["key"].get<std::string>() +
           "\": keys are named like ControlLeft, MetaLeft, Alt, Escape, KeyA, Num1 or F5";
  return "Name a key with \"key\" or \"code\"";
}

json desktop_state(VirtualDesktop& desktop) {
  // Stays null when no window is active, so the reply still has the member.
  json focused;
  if (auto window = desktop.foreground()->active_window())
    focused = {{"title", window->title}, {"exePath", window->exe_path}, {"description", window->description}};
  auto box = desktop.text_box();
  auto clip = desktop.clipboard_content();
  // Indexed by the numeric value of the clipboard's kind, so the order of these names must follow
  // that enum.
  const char* kinds[] = {"empty", "text", "other"};
  json actions = json::array();
  json times = json::array();
  // Both lists are filled from one call to actions(), so entry i of the times belongs to entry i
  // of the actions even if the desktop logs more meanwhile.
  for (const auto& action : desktop.actions()) {
    actions.push_back(action.what);
    times.push_back(monotonic_micros(action.time));
  }
  return {{"focused", focused},
          {"textBox", {{"text", box.text}, {"caret", box.caret}, {"anchor", box.anchor}}},
          {"selected", desktop.selected_text()},
          {"clipboard", {{"kind", kinds[static_cast<int>(clip.kind)]}, {"text", clip.text}}},
          {"actions", actions},
          {"actionTimes", times},
          {"keyboardHook", desktop.wait_listening(std::chrono::milliseconds(0))}};
}

void add_desktop_routes(ControlRoutes& routes, std::shared_ptr<VirtualDesktop> desktop, KeyCode key_code) {
  // "lose" releases a key without the hook seeing it, as a release behind the lock screen is lost.
  routes.add("POST", "/__control/keys/*", with_body([desktop, key_code](const json& body, const auto& parts) {
               // The pattern has one "*", for which ControlRoutes::answer hands over exactly one
               // part, so index 0 exists.
               const std::string& action = parts[0];
               // Checked before the key is read, so an unknown action answers 404 whatever the
               // body names.
               if (action != "press" && action != "release" && action != "tap" && action != "lose")
                 return json_reply(404, "Unknown key action " + action);
               auto code = key_of(body, key_code);
               if (!code) return json_reply(400, unnamed_key(body));
               // Leaves before the ordinary path, so no press or release is sent and the reply is
               // null instead of a time.
               if (action == "lose") {
                 desktop->release_unseen(*code);
                 desktop->wait_idle();
                 return json_reply(200, nullptr);
               }
               // Read just before the key changes. A press reports this time; a release or tap
               // replaces it below with the time just before the release.
               auto at = desktop->clock()->now();
               if (action != "release") desktop->press(*code);
               // For a tap this wait stands between the press and the release, so the desktop has
               // settled from the first before it gets the second.
               desktop->wait_idle();
               if (action != "press") {
                 at = desktop->clock()->now();
                 desktop->release(*code);
               }
               desktop->wait_idle();
               return json_reply(200, {{"at", monotonic_micros(at)}});
             }));
  routes.add("GET", "/__control/desktop", with_body([desktop](const json&, const auto&) {
               return json_reply(200, desktop_state(*desktop));
             }));
  routes.add("POST", "/__control/desktop/focus", with_body([desktop](const json& body, const auto&) {
               // Only a literal null clears the focus. An object without members, or an empty
               // request, focuses a window whose three texts are empty, and a list or number makes
               // value() throw and answers 400.
               if (body.is_null()) desktop->focus(std::nullopt);
               else
                 desktop->focus(ActiveWindow{body.value("title", ""), body.value("exePath", ""),
                                             body.value("description", "")});
               return json_reply(200, desktop_state(*desktop));
             }));
  routes.add("POST", "/__control/desktop/text", with_body([desktop](const json& body, const auto&) {
               // Stays empty when the request has no caret, which leaves the position to set_text.
               std::optional<std::size_t> caret;
               if (body.contains("caret")) caret = body.at("caret").get<std::size_t>();
               desktop->set_text(body.at("text").get<std::string>(), caret);
               return json_reply(200, desktop_state(*desktop));
             }));
  routes.add("POST", "/__control/desktop/select", with_body([desktop](const json& body, const auto&) {
               // Both numbers are read before select is entered, so if one is absent the request
               // answers 400 and the selection stays as it was.
               desktop->select(body.at("anchor").get<std::size_t>(), body.at("caret").get<std::size_t>());
               return json_reply(200, desktop_state(*desktop));
             }));
  // Faults of the desktop: an elevated window that refuses simulated input, a clipboard held by
  // another program. Members left out keep their state.
  routes.add("POST", "/__control/desktop/faults", with_body([desktop](const json& body, const auto&) {
               // Needed because contains() is simply false on anything but an object: a list or
               // null would otherwise change nothing and still answer 200.
               if (!body.is_object()) return json_reply(400, "Send an object");
               if (body.contains("elevated")) desktop->set_elevated(body.at("elevated").get<bool>());
               if (body.contains("clipboardLocked")) desktop->lock_clipboard(body.at("clipboardLocked").get<bool>());
               return json_reply(200, desktop_state(*desktop));
             }));
  routes.add("POST", "/__control/desktop/clipboard", with_body([desktop](const json& body, const auto&) {
               auto kind = body.at("kind").get<std::string>();
               // For "empty" no branch below fills this in, so the default-built content is what
               // the clipboard receives.
               ClipboardContent content;
               if (kind == "text") content = {ClipboardContent::Kind::Text, body.at("text").get<std::string>()};
               else if (kind == "other") content.kind = ClipboardContent::Kind::Other;
               else if (kind != "empty") return json_reply(400, "Unknown clipboard kind " + kind);
               desktop->set_clipboard(content);
               return json_reply(200, desktop_state(*desktop));
             }));
}

std::shared_ptr<virt::VirtualAudioDevice> virtual_device(std::shared_ptr<AudioDevice> device) {
  // Gives null both for a null device and for one that is not virtual, so callers test the result
  // before using it.
  return std::dynamic_pointer_cast<virt::VirtualAudioDevice>(device);
}

void add_audio_routes(ControlRoutes& routes, std::shared_ptr<virt::VirtualAudioSystem> audio) {
  routes.add("GET", "/__control/audio", with_body([audio](const json&, const auto&) {
               json inputs = json::array();
               // If the devices cannot be listed, the reply has an empty list and is still a 200.
               // A device without a name appears as an empty text, which keeps the count right.
               if (auto devices = audio->input_devices())
                 for (const auto& device : *devices.value) inputs.push_back(device->name().value_or(""));
               auto speakers = virtual_device(audio->default_output_device());
               // Whether the microphone has delivered everything fed to it.
               auto microphone = virtual_device(audio->default_input_device());
               // Without a virtual microphone nothing can be pending, so a test polling this value
               // does not wait for ever. The zero timeout makes it a poll.
               const bool delivered = !microphone || microphone->wait_until_drained(std::chrono::milliseconds(0));
               return json_reply(200, {{"inputs", inputs},
                                       {"speakersPlayed", speakers ? speakers->played_count() : 0},
                                       {"microphoneDelivered", delivered}});
             }));
  routes.add("POST", "/__control/audio/*", with_body([audio](const json& body, const auto& parts) {
               // Tested first because the choice below treats every name other than "microphone"
               // as the speakers.
               if (parts[0] != "microphone" && parts[0] != "speakers")
                 return json_reply(404, "Unknown audio device " + parts[0]);
               auto device = virtual_device(parts[0] == "microphone" ? audio->default_input_device()
                                                                     : audio->default_output_device());
               if (!device) return json_reply(404, "There is no such device");
               // With both members present "wav" wins. With neither, at("samples") throws and the
               // request answers 400.
               auto error = body.contains("wav") ? device->feed_wav(body.at("wav").get<std::string>())
                                                 : device->feed(body.at("samples").get<std::vector<float>>());
               if (error) return json_reply(400, *error);
               return json_reply(200, nullptr);
             }));
}

// The microphone consent store's tree, set whole.
void add_consent_route(ControlRoutes& routes, std::shared_ptr<VirtualConsentStore> consent) {
  routes.add("POST", "/__control/consent", with_body([consent](const json& body, const auto&) {
               // The body is converted completely before set is called, so a malformed tree
               // answers 400 and the former one stays. The store's change callback runs on this
               // thread before the reply is made.
               consent->set(consent_from_json(body));
               return json_reply(200, nullptr);
             }));
}

}  // namespace

void add_device_routes(ControlRoutes& routes, ControlTargets targets) {
  // A target that is null adds no routes, so requests for it get the general 404 from
  // ControlRoutes::answer. The key names go with the desktop, the only target that uses them. The
  // handlers share ownership of their target and so keep it alive.
  if (targets.desktop) add_desktop_routes(routes, std::move(targets.desktop), std::move(targets.key_code));
  if (targets.audio) add_audio_routes(routes, std::move(targets.audio));
  if (targets.consent) add_consent_route(routes, std::move(targets.consent));
}

}  // namespace quintava::platform
