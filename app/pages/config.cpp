/*
 * Sets up the configuration in code and derives from it what start-up needs. build_app_context
 * joins the configuration with the pages, the icon, the parsed version and the permission set, and
 * app_context_thread runs that build on its own thread and returns the context or an error text.
 * page_host_setup then copies out the parts the page host takes. update_settings reads back the
 * JSON that app_config writes, so the key names in both must agree.
 */
#include "pages/config.h"

#include <exception>

#include "common/build_settings.h"
#include "platform/app_icon.h"
#include "platform/platform.h"
#include "platform/processor.h"

namespace quintava {
namespace {

// The error text in app_context_thread spells this size out, so the two must change together.
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

WindowConfig settings_window() {
  WindowConfig w;
  w.label = "settings";
  w.page = "settings.html";
  w.title = build::product_name;
  w.width = 1060;
  w.height = 720;
  w.min_width = 860;
  w.min_height = 560;
  w.centred = true;
  return w;
}

// The pill and offer windows: transparent, undecorated, fixed size, on top, never take the focus.
WindowConfig overlay_window(std::string label, double width, double height) {
  WindowConfig w;
  // The page name must be built before the label is moved from.
  w.page = label + ".html";
  w.label = std::move(label);
  w.width = width;
  w.height = height;
  w.resizable = false;
  w.focus = false;
  w.decorations = false;
  w.shadow = false;
  w.transparent = true;
  w.always_on_top = true;
  w.taskbar_button = false;
  return w;
}

// The program's own application icon, as the system loads it; none when it cannot be loaded.
std::optional<Icon> load_default_icon() {
  const auto& icon = platform::current().app_icon;
  return icon ? icon->load_default_icon() : std::nullopt;
}

}  // namespace

AppConfig app_config() {
  AppConfig config;
  // These values are matched to the fields of Identity by position, so their order counts; the
  // last one is an empty author list.
  config.identity = {build::product_name, build::version, "app.quintava.windows",
                     "Quintava: voice dictation that writes the way you meant it", "quintava", {}};
  config.frontend_dist = "../ui";
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.png", "icons/icon.ico"};
  WindowConfig pill = overlay_window("pill", kBarWindowWidth, kBarWindowHeight);
  pill.shape_element = "#bar";
  pill.recording_bar = true;
  WindowConfig offer = overlay_window("offer", 380, 96);
  offer.shape_element = "#box";
  config.windows = {settings_window(), std::move(pill), std::move(offer)};
  // nlohmann/json reads a braced list of pairs that each begin with a string as an object. The
  // endpoint stands alone in its braces and becomes an array of one, which update_settings reads
  // as a vector.
  config.plugins = {{"updater",
                     {{"endpoints", {std::string(build::maker_host) + "/updates-windows.json"}},
                      {"pubkey", build::update_public_key},
                      {"windows", {{"installMode", "passive"}}}}}};
  return config;
}

// A missing key or a value of another type throws here rather than giving an empty setting.
UpdateSettings update_settings(const AppConfig& config) {
  const auto& updater = config.plugins.at("updater");
  return {updater.at("endpoints").get<std::vector<std::string>>(), updater.at("pubkey").get<std::string>(),
          updater.at("windows").at("installMode").get<std::string>()};
}

std::optional<Version> parse_version(const std::string& text) {
  Version v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t start = at;
    long value = 0;
    // At most 9 digits are taken, so the value stays within 999,999,999 and fits an int. A tenth
    // digit is left unread and fails the check that follows.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9)
      value = value * 10 + (text[at++] - '0');
    // An empty part or a leading zero is refused: "1.02.3" gives nothing, while "1.0.3" parses.
    if (at == start || (at - start > 1 && text[start] == '0')) return std::nullopt;
    *parts[i] = static_cast<int>(value);
    if (i < 2) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
  }
  if (at != text.size()) return std::nullopt;
  return v;
}

AppContext build_app_context(PageTable pages) {
  AppContext context;
  context.config = app_config();
  context.pages = std::move(pages);
  context.default_icon = load_default_icon();
  const auto& id = context.config.identity;
  // id refers into context.config, which must be filled before this point. A version that does not
  // parse becomes 0.0.0 here, while the identity keeps its text.
  context.package = {id.product_name, parse_version(id.version).value_or(Version{}), id.authors,
                     id.description, id.short_name};
  context.permissions = build_permission_set();
  return context;
}

platform::PageHostSetup page_host_setup(const AppContext& context) {
  const auto& id = context.config.identity;
  platform::PageHostSetup setup;
  setup.app = {id.product_name, id.version, id.identifier};
  setup.windows = context.config.windows;
  setup.default_icon = context.default_icon;
  setup.pages = context.pages;
  // The check holds its own copy of the permission set, so it does not depend on the context
  // staying alive.
  setup.allows = [permissions = context.permissions](std::string_view command, std::string_view window) {
    return permissions.allows(command, window);
  };
  setup.call_body_limits = {{"save_settings", save_settings_body_limit}};
  return setup;
}

std::variant<AppContext, std::string> app_context_thread(PageTable pages) {
  std::optional<AppContext> context;
  std::string error;
  // The body writes to this function's locals by reference, so the thread must have ended before
  // they are read or go out of scope.
  auto body = [&] {
    try {
      context = build_app_context(std::move(pages));
    } catch (const std::exception& e) {
      error = std::string("the generated application context failed during its creation: ") + e.what();
    }
  };
  if (auto failed = platform::current().processor->run_thread_and_wait(context_stack_size, "gen-app-context", body))
    return "unable to create thread with 8MiB stack: " + *failed;
  // No context means the build threw, and error then holds the reason.
  if (!context) return error;
  return std::move(*context);
}

}  // namespace quintava
