#include "platform/linux/web_engine.h"

#include <unistd.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/linux/page_scheme.h"

namespace quintava::platform::lnx {
namespace {

// Where WebKit's sandbox looks for its helpers (its build fixes the paths).
constexpr const char* bwrap = "/usr/bin/bwrap";
constexpr const char* dbus_proxy = "/usr/bin/xdg-dbus-proxy";

WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  return settings;
}

}  // namespace

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

WebEngine::~WebEngine() {
  if (settings) g_object_unref(settings);
  if (transparent_settings) g_object_unref(transparent_settings);
  if (context) g_object_unref(context);
}

namespace {

void choose_web_rendering() {
  const bool gpu = has_render_node();
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") && !std::getenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM") && !gpu)
    setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1", 0);
  // Without a GPU, Mesa draws WebKit's OpenGL (the transparent bar's) on the processor with a thread
  // per core, every one of them woken for each frame of a window a few hundred pixels across: the
  // web process's own thread draws it with less work and a tenth of the wake-ups.
  if (!gpu) setenv("LP_NUM_THREADS", "0", 0);
  // Without a GPU, Skia's GPU painting of the composited layers runs on that software renderer too,
  // with GPU-sized caches: painted by Skia on the processor, the bar costs the same time and the web
  // process keeps 40 MB less.
  if (!gpu) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // WebKit's memory-pressure monitor reads the system's memory every few seconds, for ever, and
  // wakes the web process on each change; the program's three small pages keep little to release.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
}

}  // namespace

void prepare_web_rendering() {
  static std::once_flag once;
  std::call_once(once, choose_web_rendering);
}

bool sandbox_works() {
  if (access(bwrap, X_OK) != 0 || access(dbus_proxy, X_OK) != 0) return false;
  // The namespaces the sandbox asks for; where the system refuses them (some containers), the
  // web process could not start inside it.
  const char* argv[] = {bwrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true", nullptr};
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, nullptr, nullptr, &status, nullptr))
    return false;
  return g_spawn_check_wait_status(status, nullptr);
}

std::optional<std::string> web_process_start_fault(bool sandboxed) {
  GdkDisplay* display = gdk_display_get_default();
  const char* name = display ? gdk_display_get_name(display) : std::getenv("DISPLAY");
  if (!name || !*name) return std::string("there is no X display");
  const std::string shown(name);
  // A display of this machine (":N", "unix:N", with a screen after a dot): its socket file.
  std::string number = shown.starts_with("unix:") ? shown.substr(5) : shown.starts_with(":") ? shown.substr(1) : "";
  number = number.substr(0, number.find('.'));
  if (sandboxed && !number.empty()) {
    const std::string socket = "/tmp/.X11-unix/X" + number;
    if (access(socket.c_str(), F_OK) != 0) return "the X display's socket " + socket + " is gone";
  }
  // A web process opens more than one connection while it starts, and the place the last one
  // left may not be free yet: a display that cannot take a few at once counts as full.
  constexpr int kClientsAtOnce = 4;
  std::vector<xcb_connection_t*> connections;
  bool refused = false;
  while (!refused && connections.size() < kClientsAtOnce) {
    connections.push_back(xcb_connect(name, nullptr));
    refused = xcb_connection_has_error(connections.back()) != 0;
  }
  for (auto* connection : connections) xcb_disconnect(connection);
  if (refused) return "the X display " + shown + " takes no more clients";
  return std::nullopt;
}

std::future<bool> check_sandbox() { return std::async(std::launch::async, sandbox_works); }

void make_web_engine(WebEngine& engine, const PageScheme& scheme, bool sandboxed) {
  engine.context = webkit_web_context_new_ephemeral();
  engine.sandboxed = sandboxed;
  webkit_web_context_set_sandbox_enabled(engine.context, engine.sandboxed);
  webkit_web_context_set_cache_model(engine.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  scheme.serve_on(engine.context);
  engine.settings = page_settings();
  engine.transparent_settings = page_settings();
  // An opaque page is drawn by the processor in a few milliseconds. Drawn through OpenGL, the web
  // process keeps GPU buffers and shader caches, and without a GPU it runs Mesa's software renderer
  // and its shader compiler: several times the web process's own memory and twice its processor
  // time before the first picture. A transparent window needs WebKit's compositor, which clears
  // it between frames (drawn without it, each frame lands on the last).
  webkit_settings_set_hardware_acceleration_policy(engine.settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace quintava::platform::lnx
