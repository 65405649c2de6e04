#pragma once
// The web engine of the desktop's pages (WebKitGTK): one context that keeps no website data, whose
// one web process renders every page, confined by WebKit's sandbox where the system lets it run;
// the pages come through their own URI scheme. Made on the event-loop thread, once GTK runs.
#include <future>
#include <optional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace quintava::platform::lnx {

class PageScheme;

struct WebEngine {
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;              // of opaque windows: drawn by the processor
  WebKitSettings* transparent_settings = nullptr;  // of transparent windows: composited
  bool sandboxed = false;

  WebEngine() = default;
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;
  ~WebEngine();
};

// Whether the machine has a GPU render node (/dev/dri/renderD*) to draw with.
bool has_render_node();

// Chooses how WebKit draws before any of it starts: without a GPU render node (a virtual machine,
// Xvfb) its renderer cannot allocate GPU buffers, and its web process ends at once; it is told to
// use shared memory instead (its older renderer draws translucent parts wrongly), Mesa's software
// renderer draws on one thread and Skia paints on the processor. WebKit's memory-pressure monitor,
// which polls for ever, is off. A choice the user made through these variables stands.
// It changes the process's environment, which a thread reading it at the same time may see torn
// (libpulse reads its settings from there): it runs before the desktop's services start their
// threads, and once only (later calls do nothing).
void prepare_web_rendering();

// Whether WebKit's sandbox (bubblewrap and its D-Bus proxy) can start on this system.
bool sandbox_works();

// Starts sandbox_works() on a thread of its own: the check starts a process, and start-up goes on
// beside it until the engine needs the answer.
std::future<bool> check_sandbox();

// Why a new web process could not start now; nothing when it can. It needs a connection to the X
// display (which refuses one once it has as many clients as it can hold) and, inside the sandbox,
// the display's socket file, the only way in there.
std::optional<std::string> web_process_start_fault(bool sandboxed);

// Makes the engine over the pages of `scheme`, its web process inside WebKit's sandbox when
// `sandboxed`.
void make_web_engine(WebEngine& engine, const PageScheme& scheme, bool sandboxed);

}  // namespace quintava::platform::lnx
