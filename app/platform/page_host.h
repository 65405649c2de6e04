#pragma once
// The page host: serves the program's pages to their windows, carries the pages' command calls to the
// program and its events to the pages, and keeps the native side of the windows, the tray icon with
// its menu and the desktop notifications. It also owns the main event loop (one serial executor) and
// the task pool.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_icon.h"
#include "platform/recording_bar.h"

namespace quintava::platform {

// One window the host makes at start, with its options. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string page;                  // path in the page table, without the leading "/"
  std::optional<std::string> title;  // none: the host's default title
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool centred = false;
  bool create_at_start = true;
  bool visible = false;
  bool resizable = true;
  bool focus = true;      // takes the keyboard focus when created or shown
  bool focusable = true;  // can receive the focus when clicked
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  // A transparent window's element (a CSS selector) that it shows alone where no compositing manager
  // runs: the window is then drawn opaque and cut to the element's rounded box. Empty: none.
  std::string shape_element;
  // The window the desktop's recording bar (recording_bar.h) shows in: where the desktop draws the
  // bar itself, the window shows no page.
  bool recording_bar = false;
  bool always_on_top = false;
  bool taskbar_button = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
};

// One embedded page as the build stored it.
struct EmbeddedPage {
  std::string_view mime_type;
  std::span<const std::uint8_t> brotli;  // the document, Brotli-compressed
  std::size_t size = 0;                  // its size when decompressed
  // The content-security-policy sources ('sha256-...', space-separated) of the document's inline
  // <script> and <style> elements: only these run and apply.
  std::string_view script_hashes;
  std::string_view style_hashes;
};

// The pages by exact request path ("/settings.html").
using PageTable = std::map<std::string, EmbeddedPage, std::less<>>;

// What the host answers about the program.
struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// The one-shot answer channel of a page call. Copies share one answer: the first resolve or reject
// answers the page, later ones are ignored. A call whose every copy is dropped unanswered is rejected
// with "Command " + name + " was dropped without an answer", so a page never waits forever.
class Reply {
 public:
  using Sender = std::function<void(bool ok, const nlohmann::json& value)>;
  // Sends a success value already written as JSON text on one line, as written.
  using TextSender = std::function<void(std::string json_text)>;
  Reply() = default;
  Reply(std::string command, Sender send, TextSender send_text = {});

  // Answers with a value; false when the call was answered already.
  bool resolve(const nlohmann::json& value) const;
  // Answers with a value already written as JSON text on one line (no line break), which spares a
  // large answer being read into a value and written again. A reply without a text sender reads
  // the text first; text that is not JSON then answers an error. False when answered already.
  bool resolve_serialized(std::string json_text) const;
  // Answers with an error value (for the program's commands a text); false when answered already.
  bool reject(const nlohmann::json& error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The argument payload of a call: a JSON value (an object for page calls) or raw bytes.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// One call of a program command from a page.
struct CommandRequest {
  std::string name;
  Payload payload;
  std::string window;  // label of the calling window
  Reply reply;
};

// Takes each program command on the event-loop thread, in the order each page issued its calls.
// Answers false for an unknown name; the host then rejects it with "Command " + name + " not found".
using CommandHandler = std::function<bool(CommandRequest request)>;

// The native state of one window. Positions and sizes are physical pixels.
struct WindowState {
  std::string label;
  std::string title;
  bool visible = false;
  bool focused = false;
  bool minimised = false;
  bool maximised = false;
  bool click_through = false;  // mouse clicks pass through to what lies below
  bool always_on_top = false;
  std::optional<IconImage> icon{};  // the window's icon: the application's default icon, if any
  int x = 0, y = 0;
  int width = 0, height = 0;
};

struct Monitor {
  int width = 1920, height = 1080;  // physical pixels
  double scale = 1.0;
};

// A window event the native side may react to. A close request is prevented by setting `prevent`.
struct WindowEvent {
  enum class Kind { close_requested } kind = Kind::close_requested;
  bool prevent = false;
};

struct TrayItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
};

struct TrayIcon {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> items;
  std::optional<IconImage> image{};  // what the notification area shows
};

struct Notification {
  std::string title;
  std::string body;
};

class PageHost {
 public:
  virtual ~PageHost() = default;

  // Address at which the page of window `label` loads, with its token where it needs one; empty for
  // an unknown label.
  virtual std::string page_address(std::string_view label) const = 0;
  // The loopback port the host listens on; 0 when it opens none.
  virtual int port() const = 0;

  // Runs the event loop on the calling thread until exit is asked; answers the exit code.
  virtual int run() = 0;
  // Ends the event loop with `code` (hides the windows and removes the tray icon first).
  virtual void exit(int code) = 0;
  // Runs `work` on the event-loop thread, after the work posted before it.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the task pool.
  virtual void spawn_task(std::function<void()> work) = 0;

  // Installs the handler of the program's commands (before the pages call any).
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Sends an event to the open pages of one window; false when none of them listens.
  virtual bool send_event(std::string_view window, std::string_view event, const nlohmann::json& payload) = 0;
  // `send_event` with a payload already written as JSON text on one line, which the pages receive as
  // written (the keys of its objects in their order); false as well when the text is no such JSON.
  virtual bool send_serialized_event(std::string_view window, std::string_view event, std::string_view payload) = 0;

  // The window operations; each answers false for an unknown label.
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool minimize(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool set_focus(std::string_view label) = 0;
  virtual bool set_position(std::string_view label, int x, int y) = 0;
  virtual bool set_click_through(std::string_view label, bool on) = 0;
  // A snapshot of one window; nothing for an unknown label.
  virtual std::optional<WindowState> window(std::string_view label) const = 0;
  virtual Monitor primary_monitor() const = 0;
  // Registers a handler of the window's events; it runs on the event-loop thread.
  virtual void on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler) = 0;

  // Makes the tray icon with its menu; false when one exists already.
  virtual bool create_tray(TrayIcon icon) = 0;
  virtual bool set_tray_item_text(std::string_view id, std::string_view text) = 0;
  virtual bool set_tray_item_enabled(std::string_view id, bool enabled) = 0;
  // Registers the handler of menu choices (the chosen item's id); it runs on the event-loop thread.
  virtual void on_tray_menu_event(std::function<void(const std::string& id)> handler) = 0;
  virtual std::optional<TrayIcon> tray() const = 0;
  // Whether the user can reach the tray icon: a tray host of the desktop shows it (where none runs,
  // the settings window is the way into the program).
  virtual bool tray_reachable() const { return tray().has_value(); }
  // Calls `handler` once with tray_reachable() when it is known: at once where the host knows it when
  // the tray is made; on the Linux desktop, on the event loop, once the desktop's tray watcher has
  // answered, or has not within its time (then the tray is not reachable).
  virtual void when_tray_known(std::function<void(bool reachable)> handler) { handler(tray_reachable()); }

  // Registers what the program stores when the display of its windows goes away: it runs on a
  // thread of its own, and the process then ends with exit code 0 (after at most 10 s, whether it
  // returned or not). A host without a display never calls it.
  virtual void on_display_lost(std::function<void()> save) { (void)save; }

  // Posts a desktop notification; notifications() lists those posted in this run.
  virtual void notify(Notification notification) = 0;
  virtual std::vector<Notification> notifications() const = 0;
};

// What start-up hands the host.
struct PageHostSetup {
  AppInfo app;
  std::vector<WindowConfig> windows;  // made hidden at start, in this order
  PageTable pages;                    // each window loads "/" + its page from here
  // Whether a page of window `window` may call the host's own command `command` ("window.hide").
  std::function<bool(std::string_view command, std::string_view window)> allows;
  // The largest body of a call, by command, where it is not the host's own limit (a command whose
  // argument may be larger, such as a whole settings record).
  std::map<std::string, std::size_t, std::less<>> call_body_limits;
  // The virtual-key code of a key name, where the host lets keys be pressed by name (the virtual
  // desktop's control surface); without it keys are named by code only.
  std::function<std::optional<std::uint16_t>(std::string_view name)> key_code;
  std::optional<IconImage> default_icon{};  // the icon of every window (none of them has its own)
  // The desktop's recording bar, which the host attaches to the window configured for it (the
  // factory gives the platform's own).
  std::shared_ptr<RecordingBar> recording_bar;
};

// Starts the host of the chosen desktop and makes the windows (hidden). On the Linux desktop: GTK on
// the calling thread, which then runs the loop, and the pages in WebKitGTK views through their own
// URI scheme (no port). On the virtual desktop: listens on 127.0.0.1 at a port chosen now and
// writes the port and the tokens to "page-host.json" in `data_dir` (readable only by the user).
// Answers an error text when it cannot start.
std::variant<std::shared_ptr<PageHost>, std::string> start_page_host(PageHostSetup setup,
                                                                     const std::string& data_dir);

}  // namespace quintava::platform
