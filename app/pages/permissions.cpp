/*
 * Builds the table of which window may call which command, and answers look-ups in it. The command
 * groups are expanded into permissions, the capability picks some of these by id, and the commands
 * of the picked ones are indexed with the windows they cover. The program's own commands take a
 * separate path, with one list per window. What neither path lists is refused, unless the check of
 * the program's own commands is switched off.
 */
#include "pages/permissions.h"

#include <algorithm>

namespace quintava {
namespace {

// For the group "window" and its command "hide" this yields "window:allow-hide", which holds
// "window.hide", and "window:deny-hide", which holds nothing. A group's default set follows its
// commands, and the core bundle comes last, once every group has been seen.
std::vector<Permission> permissions_of(const std::vector<CommandGroup>& groups) {
  std::vector<Permission> out;
  Permission core{"core:default", {}};
  for (const auto& group : groups) {
    Permission defaults{group.name + ":default", {}};
    for (const auto& command : group.commands) {
      out.push_back({group.name + ":allow-" + command, {group.name + "." + command}});
      out.push_back({group.name + ":deny-" + command, {}});
    }
    for (const auto& command : group.defaults) defaults.commands.push_back(group.name + "." + command);
    // The core bundle holds the defaults of the host's own groups, not those of the plugins.
    if (group.name == "app" || group.name == "event" || group.name == "window")
      core.commands.insert(core.commands.end(), defaults.commands.begin(), defaults.commands.end());
    // The move gives the command list away, so the core bundle must have copied it before this.
    out.push_back(std::move(defaults));
  }
  out.push_back(std::move(core));
  return out;
}

}  // namespace

std::vector<CommandGroup> host_command_groups() {
  return {
      {"app", {"name", "version", "identifier", "set_theme"}, {"name", "version", "identifier"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
      {"window",
       {"is_visible", "is_focused", "is_minimized", "is_maximized", "inner_size", "outer_position",
        "scale_factor", "title", "toggle_maximize", "show", "hide", "close", "destroy", "minimize",
        "unminimize", "maximize", "set_focus", "set_position", "set_size", "set_min_size",
        "set_always_on_top", "set_ignore_cursor_events", "set_decorations", "set_title", "create"},
       {"is_visible", "is_focused", "is_minimized", "is_maximized", "inner_size", "outer_position",
        "scale_factor", "title", "toggle_maximize"}},
      {"notification",
       {"is_permission_granted", "request_permission", "notify"},
       {"is_permission_granted", "request_permission", "notify"}},
      {"process", {"exit", "restart"}, {"exit", "restart"}},
      {"updater", {"check", "download", "install", "download_and_install"},
       {"check", "download", "install", "download_and_install"}},
  };
}

PermissionSet build_permission_set() {
  PermissionSet set;
  set.groups = host_command_groups();
  set.permissions = permissions_of(set.groups);
  set.capability = {{"offer", "pill", "settings"},
                    true,
                    {"core:default", "window:allow-show", "window:allow-hide", "notification:default"}};
  // What each page calls: the recording bar only listens and hides itself; the call prompt asks
  // whether a meeting records and starts one.
  set.program_commands = {{"settings", true, {}},
                          {"pill", false, {}},
                          {"offer", false, {"meeting_status", "toggle_meeting"}}};
  // Only granted permissions reach the index: "window:allow-hide" enters "window.hide" for all
  // three windows, while "window.close" gets no entry. A command that two granted permissions
  // share gets two grants.
  for (const auto& id : set.capability.grants) {
    auto permission = std::find_if(set.permissions.begin(), set.permissions.end(),
                                   [&](const Permission& p) { return p.id == id; });
    // An id that names no permission adds nothing, so it opens no command.
    if (permission == set.permissions.end()) continue;
    for (const auto& command : permission->commands)
      set.allowed[command].push_back({id, set.capability.windows});
  }
  return set;
}

// One covering grant is enough. Labels compare exactly: "Settings" does not match "settings".
bool PermissionSet::allows(std::string_view command, std::string_view window) const {
  auto grants = allowed.find(command);
  if (grants == allowed.end()) return false;
  return std::any_of(grants->second.begin(), grants->second.end(), [&](const Grant& grant) {
    return std::find(grant.windows.begin(), grant.windows.end(), window) != grant.windows.end();
  });
}

bool PermissionSet::allows_program_command(std::string_view command, std::string_view window) const {
  // With the check off even a window without an entry passes, so this comes before the look-up.
  if (!check_program_commands) return true;
  auto entry = std::find_if(program_commands.begin(), program_commands.end(),
                            [&](const WindowCommands& w) { return w.window == window; });
  if (entry == program_commands.end()) return false;
  // The settings entry passes by its flag although its list is empty; the pill's empty list
  // without the flag refuses every command.
  return entry->every || std::find(entry->commands.begin(), entry->commands.end(), command) != entry->commands.end();
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace quintava
