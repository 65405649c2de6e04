#pragma once
// The application configuration compiled into the program: identity and version, the three windows
// and their options, page security, the update settings, and the application context that start-up
// builds from it on a thread of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "pages/page_table.h"
#include "pages/permissions.h"
#include "platform/app_icon.h"

namespace quintava {

struct Identity {
  std::string product_name;  // also the package name and the settings window's title
  std::string version;
  std::string identifier;
  std::string description;
  std::string short_name;
  std::vector<std::string> authors;
};

using platform::WindowConfig;

struct PageSecurity {
  std::optional<std::string> content_security_policy;  // none
  bool isolation = false;
  bool freeze_prototypes = false;
  bool local_file_protocol = false;
};

struct UpdateSettings {
  std::vector<std::string> endpoints;  // requested unchanged
  std::string public_key;              // minisign public-key file, base64
  std::string install_mode;            // "passive"
};

struct AppConfig {
  Identity identity;
  std::string frontend_dist;       // "../ui"
  std::vector<std::string> icons;  // package icon files
  std::vector<WindowConfig> windows;
  PageSecurity security;
  bool global_page_interface = true;
  nlohmann::json plugins;  // plugin name -> its settings
};

struct Version {
  int major = 0, minor = 0, patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

struct PackageInfo {
  std::string product_name;
  Version version;
  std::vector<std::string> authors;
  std::string description;
  std::string short_name;
};

using Icon = platform::IconImage;

struct AppContext {
  AppConfig config;
  PageTable pages;                    // the page source, looked up by exact path
  std::optional<Icon> default_icon;   // none when the application icon cannot be loaded
  PackageInfo package;
  PermissionSet permissions;
};

// The recording bar's window ("pill") in logical pixels; its placement centres this size.
inline constexpr double kBarWindowWidth = 460;
inline constexpr double kBarWindowHeight = 140;

// The compiled-in configuration.
AppConfig app_config();

// The update plugin's settings as they appear in the configuration.
UpdateSettings update_settings(const AppConfig& config);

// Parses "major.minor.patch"; nothing for any other text.
std::optional<Version> parse_version(const std::string& text);

// Builds the application context over the page table; reads nothing from disk.
AppContext build_app_context(PageTable pages);

// The largest body of a `save_settings` call. The settings page sends the whole record, which grows
// past a usual call's limit (each sync merge may add as much as the sync service's 4 MiB replies
// hold), and a record the program holds must always be saveable.
inline constexpr std::size_t save_settings_body_limit = 16 * 1024 * 1024;

// What the page host needs of the context: identity, windows, pages, the permission check and the
// body limit of the settings record's call.
platform::PageHostSetup page_host_setup(const AppContext& context);

// Builds the context on a thread with an 8 MiB stack and waits for it. Answers the context or the
// error text of a thread that could not be made or that failed.
std::variant<AppContext, std::string> app_context_thread(PageTable pages);

}  // namespace quintava
