#pragma once
// One window of the desktop: a GTK window with one web view that shows its page, made hidden with
// every option of its configuration applied (size and minimum size, centred, resizable, focus on
// showing, decorations, transparency (or, without a compositing manager, an opaque window cut to
// the shape of one element of its page), always on top, taskbar and pager entries, the window
// functions). Lives on the event-loop thread; only state() may be read from other threads, through
// the snapshot the window publishes at each change.
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/host_window.h"
#include "platform/linux/window_options.h"
#include "platform/linux/window_shape.h"
#include "platform/page_host.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _JSCValue JSCValue;
typedef struct _JSCContext JSCContext;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace quintava::platform::lnx {

class InputOrder;

class PageWindow final : public HostWindow {
 public:
  struct Events {
    // A call from the page: the message and its reply, which the receiver must answer.
    std::function<void(JSCValue* message, WebKitScriptMessageReply* reply)> call;
    // A close request (the window manager's close; the window stays until the host destroys it).
    std::function<void()> close_requested;
    // A new document was committed: the page listens to nothing yet.
    std::function<void()> page_loaded;
    // A load ended, drawn or failed.
    std::function<void()> load_finished;
    // The window's state changed.
    std::function<void(const WindowState&)> changed;
  };

  // Makes the window hidden, its page (`uri`) not yet loading. Its web view shares the web process
  // of `related` when given, else it is the first view of `context` (whose web process starts then).
  // An opaque window's page is drawn with `settings`, a see-through one's with `composited_settings`.
  PageWindow(const WindowConfig& config, const std::string& default_title, const std::string& uri,
             WebKitWebContext* context, WebKitSettings* settings, WebKitSettings* composited_settings,
             WebKitWebView* related, Events events);
  ~PageWindow();
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  // Starts loading the page; a page whose web process cannot start now (no new client on the X
  // display) is not loaded, and the window cannot be shown until one can (said on standard error).
  void load() override;
  // Shows the window; one whose page has no web process starts one first, when it can.
  void show() override;
  void hide() override;
  void minimize() override;
  void unminimize() override;
  void focus() override;
  void toggle_maximize() override;
  void move(int x, int y) override;
  void set_click_through(bool on) override;
  // The event reaches the page's listeners through the page interface script.
  void send_event(std::string_view event, std::string_view payload) override;
  // Runs `script` in the page (in order with the scripts run before it).
  void evaluate(const std::string& script);

  const WindowConfig& config() const override { return config_; }
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const override { return window_; }
  const WindowState& state() const override { return state_; }

 private:
  void apply_options();
  void apply_look();
  bool cut_here() const;
  void follow_compositing();
  void publish();
  bool allowed_navigation(const std::string& uri) const;
  // Loads the page (again) when a web process can start for it; else says why on standard error
  // (`ended`: its web process has just ended).
  bool start_page(bool ended);

  struct Signals;  // the GTK and WebKit signal handlers
  friend struct Signals;

  WindowConfig config_;
  std::string uri_;
  Events events_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  void* manager_ = nullptr;  // the view's WebKitUserContentManager
  WindowState state_;
  WebKitSettings* settings_ = nullptr;
  WebKitSettings* composited_settings_ = nullptr;
  // Drawn opaque and cut to the shape element's box (see apply_look), and that box as
  // the page last reported it; a change of the compositing manager waits for the window to hide.
  bool cut_ = false;
  std::optional<ShapeBox> box_;
  bool look_outdated_ = false;
  bool page_down_ = false;  // the page has no web process: it could not start, or it ended
  bool show_when_cut_ = false;  // shown while cut before the page reported its box: shows at the report
  std::unique_ptr<InputOrder> input_order_;  // a click waits for the keys typed before it
  // A restore was asked of the window manager and has not arrived; a focus asked meanwhile waits for it.
  bool restoring_ = false;
  bool focus_when_restored_ = false;
};

}  // namespace quintava::platform::lnx
