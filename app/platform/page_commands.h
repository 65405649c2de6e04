#pragma once
// What a page's call does once its page host has it: whether the page's window may make it, the
// host's own commands ("app.*", "event.*", "window.*", "notification.*") and the hand-over of every
// other command to the program's handler, with the answers and errors every page host gives. Each
// host carries the calls its own way and supplies, for each call, what the host commands act on.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/page_host.h"

namespace quintava::platform {

// The largest body of a page's call, unless the setup names another for its command.
inline constexpr std::size_t default_call_body_limit = 1024 * 1024;

// The largest body a call of `command` may carry: its own limit among `limits` (the setup's
// call_body_limits), else the default.
std::size_t call_body_limit_of(const std::map<std::string, std::size_t, std::less<>>& limits,
                               std::string_view command);

// The error of a call that the page's window may not make.
std::string not_allowed(std::string_view command);

// Whether `command` is one of the host's own (its name has a dot; the program's have none).
bool is_host_command(std::string_view command);

// Whether a page of window `window` may call `command`: the name is UTF-8, and a host command is
// one that `allows` (the setup's permissions) lets the window call.
bool page_may_call(const std::function<bool(std::string_view, std::string_view)>& allows, std::string_view command,
                   std::string_view window);

// What the host commands of one call act on: its host, as seen by the calling page.
class PageCommandTarget {
 public:
  enum class WindowAction { show, hide, toggle_maximize };

  virtual ~PageCommandTarget() = default;
  virtual const AppInfo& app() const = 0;
  // Starts (`on`) or stops sending `event` to the calling page.
  virtual void listen(const std::string& event, bool on) = 0;
  // Sends an event to the pages of every window.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Sends an event to the pages of window `window`.
  virtual void emit_to(const std::string& window, const std::string& event, const nlohmann::json& payload) = 0;
  // The calling page's window; nothing when it is gone.
  virtual std::optional<WindowState> window() const = 0;
  // Acts on the calling page's window (which window() found).
  virtual void act(WindowAction action) = 0;
  virtual double scale_factor() const = 0;
  virtual void notify(Notification notification) = 0;
};

// Answers a call that page_may_call admitted: a host command runs against `target` (arguments that
// are no object count as none), any other goes to `handler`. A command that nothing takes is
// rejected with "Command <name> not found", one that throws with "Command <name> failed: <what>".
void run_page_call(CommandRequest request, const CommandHandler& handler, PageCommandTarget& target);

}  // namespace quintava::platform
