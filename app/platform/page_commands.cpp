/*
 * Decides whether a page's call may be made and carries it out. A dot in the command's name splits
 * the calls: names with one are matched here and act through the PageCommandTarget, the others are
 * moved on to the program's handler. Results and errors go back through the request's Reply, whose
 * first answer counts. run_page_call checks no permission itself, so page_may_call has to be asked
 * before it.
 */
#include "platform/page_commands.h"

#include "base/unicode.h"

namespace quintava::platform {
namespace {

using nlohmann::json;

// Also the answer when the key is there but holds something other than a string, since the lookup
// below treats both alike.
std::string arg_error(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}

// A "window." command: acts on or reads the calling page's window.
void run_window_command(const std::string& name, const std::string& label, PageCommandTarget& target,
                        const Reply& reply) {
  using Action = PageCommandTarget::WindowAction;
  // This one snapshot is both the existence check that act() relies on and the source of the
  // values answered below.
  const auto state = target.window();
  if (!state) return (void)reply.reject("Window " + label + " not found");
  if (name == "window.show" || name == "window.hide" || name == "window.toggle_maximize") {
    // The test above leaves three names, so the last case can only be toggle_maximize; a name
    // added there needs its own case here.
    target.act(name == "window.show"   ? Action::show
               : name == "window.hide" ? Action::hide
                                       : Action::toggle_maximize);
    reply.resolve(nullptr);
  } else if (name == "window.is_visible") reply.resolve(state->visible);
  else if (name == "window.is_focused") reply.resolve(state->focused);
  else if (name == "window.is_minimized") reply.resolve(state->minimised);
  else if (name == "window.is_maximized") reply.resolve(state->maximised);
  else if (name == "window.inner_size") reply.resolve({{"width", state->width}, {"height", state->height}});
  else if (name == "window.outer_position") reply.resolve({{"x", state->x}, {"y", state->y}});
  else if (name == "window.scale_factor") reply.resolve(target.scale_factor());
  else if (name == "window.title") reply.resolve(state->title);
  else reply.reject("Command " + name + " not found");
}

// Runs a host command that the page's window may call (the permission check came first).
void run_host_command(const std::string& name, const json& args, const std::string& label,
                      PageCommandTarget& target, const Reply& reply) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Rejects the call itself when the key is missing, so a caller that gets nothing just stops
  // without answering.
  auto need = [&](const char* key) {
    auto found = text(key);
    if (!found) reply.reject(arg_error(name, key));
    return found;
  };
  // A call without a payload sends its event with JSON null.
  auto payload = [&] { return args.contains("payload") ? args["payload"] : json(); };

  if (name == "app.name") reply.resolve(target.app().name);
  else if (name == "app.version") reply.resolve(target.app().version);
  else if (name == "app.identifier") reply.resolve(target.app().identifier);
  else if (name == "event.listen" || name == "event.unlisten") {
    if (auto event = need("event")) {
      target.listen(*event, name == "event.listen");
      reply.resolve(nullptr);
    }
  } else if (name == "event.emit") {
    if (auto event = need("event")) {
      target.emit(*event, payload());
      reply.resolve(nullptr);
    }
  } else if (name == "event.emit_to") {
    auto window = need("target");
    // The event is looked up only once the target is found, so a call that lacks both is rejected
    // for "target" alone.
    auto event = window ? need("event") : std::nullopt;
    if (window && event) {
      target.emit_to(*window, *event, payload());
      reply.resolve(nullptr);
    }
  } else if (name.starts_with("window.")) {
    run_window_command(name, label, target, reply);
  } else if (name == "notification.is_permission_granted") reply.resolve(true);
  else if (name == "notification.request_permission") reply.resolve("granted");
  else if (name == "notification.notify") {
    // Title and body are optional: a missing one becomes empty text and the notification is still
    // posted.
    target.notify({text("title").value_or(""), text("body").value_or("")});
    reply.resolve(nullptr);
  } else reply.reject("Command " + name + " not found");
}

}  // namespace

std::size_t call_body_limit_of(const std::map<std::string, std::size_t, std::less<>>& limits,
                               std::string_view command) {
  auto limit = limits.find(command);
  return limit == limits.end() ? default_call_body_limit : limit->second;
}

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// A dot anywhere counts, so an unknown name such as "a.b" is rejected among the host commands and
// never reaches the program's handler.
bool is_host_command(std::string_view command) { return command.find('.') != std::string_view::npos; }

bool page_may_call(const std::function<bool(std::string_view, std::string_view)>& allows, std::string_view command,
                   std::string_view window) {
  // The program's commands pass without asking `allows`; with no `allows` function set, every host
  // command is refused.
  return is_valid_utf8(command) && (!is_host_command(command) || (allows && allows(command, window)));
}

void run_page_call(CommandRequest request, const CommandHandler& handler, PageCommandTarget& target) {
  // Name and reply are copied first because the request is moved into the handler below, and both
  // are still needed for a rejection afterwards.
  const std::string name = request.name;
  const Reply reply = request.reply;
  try {
    if (is_host_command(name)) {
      static const json no_args = json::object();
      const auto* value = std::get_if<json>(&request.payload);
      return run_host_command(name, value && value->is_object() ? *value : no_args, request.window, target, reply);
    }
    if (!handler || !handler(std::move(request))) reply.reject("Command " + name + " not found");
  } catch (const std::exception& e) {
    // If the handler answered before it threw, this rejection is ignored, as the first answer
    // stands.
    reply.reject("Command " + name + " failed: " + e.what());
  }
}

}  // namespace quintava::platform
