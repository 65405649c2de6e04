#pragma once
// The pages' permission set: which of the page host's own commands ("window.hide", "event.listen",
// ...) and which of the program's own commands ("get_settings", ...) a page of a given window may
// call. The host checks its own commands; the program's command dispatcher checks the program's,
// so every page host enforces the same lists.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quintava {

// One command group of the page host with its commands and its default set.
struct CommandGroup {
  std::string name;                   // "window"
  std::vector<std::string> commands;  // "hide", ...; called as "window.hide"
  std::vector<std::string> defaults;  // the commands of "window:default"
};

// One permission: an id ("window:allow-hide", "window:deny-hide", "window:default",
// "core:default") and the commands it allows.
struct Permission {
  std::string id;
  std::vector<std::string> commands;  // full command names ("window.hide")
};

// The pages' capability: the windows it covers and what it grants them.
struct Capability {
  std::vector<std::string> windows;  // exact labels
  bool local_pages_only = true;      // no remote origin is covered
  std::vector<std::string> grants;   // permission ids
};

// One grant that allows a command: the permission it comes from and the windows it covers.
struct Grant {
  std::string permission;
  std::vector<std::string> windows;
};

// The program's own commands that the page of one window may call: the ones it calls.
struct WindowCommands {
  std::string window;                 // exact label
  bool every = false;                 // the settings page, which calls nearly all, may call every one
  std::vector<std::string> commands;  // otherwise these
};

struct PermissionSet {
  std::vector<CommandGroup> groups;    // every command group of the page host
  std::vector<Permission> permissions; // every allow/deny permission and default set
  Capability capability;
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // command -> grants allowing it
  // On: the program's own commands are allowed only as `program_commands` lists them.
  bool check_program_commands = true;
  std::vector<WindowCommands> program_commands;

  // Whether a page of `window` (served locally) may call the page-host command `command`.
  bool allows(std::string_view command, std::string_view window) const;
  // Whether a page of `window` may call the program's own command `command`.
  bool allows_program_command(std::string_view command, std::string_view window) const;
};

// The answer to a call outside its window's permissions.
std::string not_allowed_text(std::string_view command);

// The page host's command groups.
std::vector<CommandGroup> host_command_groups();

// The permission set of the program's three pages.
PermissionSet build_permission_set();

}  // namespace quintava
