#include "platform/linux/page_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/linux/display_loss.h"
#include "platform/linux/input_order.h"
#include "platform/linux/page_bridge.h"
#include "platform/linux/web_engine.h"
#include "platform/linux/window_shape.h"

namespace quintava::platform::lnx {

struct PageWindow::Signals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, PageWindow* self) {
    // The host decides what becomes of a window that nothing keeps: never GTK's default here.
    self->events_.close_requested();
    return TRUE;
  }
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, PageWindow* self) {
    self->publish();
    return FALSE;
  }
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, PageWindow* self) {
    self->state_.minimised = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    self->state_.maximised = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    const bool focus_now = !self->state_.minimised && self->focus_when_restored_;
    if (!self->state_.minimised) self->restoring_ = self->focus_when_restored_ = false;
    self->publish();
    if (focus_now) self->focus();
    return FALSE;
  }
  static void on_active(GObject*, GParamSpec*, PageWindow* self) { self->publish(); }
  static gboolean on_map(GtkWidget*, GdkEvent*, PageWindow* self) {
    shape_frame(self->window_, self->state_.click_through);
    self->publish();
    return FALSE;
  }
  static void on_realize(GtkWidget*, PageWindow* self) {
    apply_window_functions(self->window_, self->config_);
    if (self->cut_) cut_window(self->window_, self->view_, self->box_.value_or(ShapeBox{}));
  }
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             PageWindow* self) {
    // Only the window's own page is answered, whatever else the view might come to show: WebKit
    // does not say which document sent a message, so the one the view shows must be the page.
    const char* shown = webkit_web_view_get_uri(self->view_);
    if (!shown || !self->allowed_navigation(shown)) {
      webkit_script_message_reply_return_error_message(reply, "Only the window's own page can call the program");
      return TRUE;
    }
    webkit_script_message_reply_ref(reply);  // answered later, by the host
    self->events_.call(value, reply);
    return TRUE;
  }
  static void on_load(WebKitWebView*, WebKitLoadEvent event, PageWindow* self) {
    if (event == WEBKIT_LOAD_COMMITTED) self->events_.page_loaded();
    if (event == WEBKIT_LOAD_FINISHED && self->events_.load_finished) self->events_.load_finished();
  }
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            PageWindow* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->allowed_navigation(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // A link to the web that the user opened (the pages' links open a new window) goes to their
    // browser; the window itself only ever shows its own page.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && webkit_navigation_action_is_user_gesture(action) &&
        (uri.starts_with("https://") || uri.starts_with("http://")))
      g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  static gboolean on_shape(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, PageWindow* self) {
    if (auto box = read_shape_report(value)) {
      self->box_ = box;
      if (self->cut_) cut_window(self->window_, self->view_, box);
      if (std::exchange(self->show_when_cut_, false)) self->show();
    }
    return FALSE;
  }
  static void on_composited_changed(GdkScreen*, PageWindow* self) { self->follow_compositing(); }
  static void on_crashed(WebKitWebView*, WebKitWebProcessTerminationReason, PageWindow* self) {
    // A web process also ends when the display goes away; a new one could not start then, and
    // WebKit would end the whole program trying. The display is asked first: when it is gone, the
    // program stores what it holds and ends from here.
    check_display();
    // The page comes back as it loads at start; what it showed is asked for again.
    self->page_down_ = true;
    self->start_page(true);
  }
};

PageWindow::PageWindow(const WindowConfig& config, const std::string& default_title, const std::string& uri,
                       WebKitWebContext* context, WebKitSettings* settings, WebKitSettings* composited_settings,
                       WebKitWebView* related, Events events)
    : config_(config),
      uri_(uri),
      events_(std::move(events)),
      settings_(settings),
      composited_settings_(composited_settings) {
  auto* manager = webkit_user_content_manager_new();
  manager_ = manager;
  const std::string handler(bridge_handler);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(), nullptr);
  g_signal_connect(manager, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(Signals::on_message), this);
  if (config_.transparent && !config_.shape_element.empty())
    watch_shape(manager, config_.shape_element, G_CALLBACK(Signals::on_shape), this);
  // Every view after the first is related to it, so that one web process renders all pages.
  GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", manager, "settings", settings, nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", manager, "settings", settings, nullptr));
  g_object_unref(manager);  // the view holds it
  view_ = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::on_load), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::on_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::on_crashed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.value_or(default_title).c_str());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  apply_options();
  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::on_window_state), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(Signals::on_active), this);
  g_signal_connect(window_, "realize", G_CALLBACK(Signals::on_realize), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(Signals::on_map), this);
  if (config_.transparent && !config_.shape_element.empty())
    g_signal_connect(gtk_widget_get_screen(window_), "composited-changed", G_CALLBACK(Signals::on_composited_changed),
                     this);
  input_order_ = std::make_unique<InputOrder>(window_, GTK_WIDGET(view_));

  state_.label = config_.label;
  state_.title = gtk_window_get_title(GTK_WINDOW(window_));
  state_.always_on_top = config_.always_on_top;
}

void PageWindow::load() { start_page(false); }

// WebKit ends the whole program when a web process it starts in its sandbox fails at once (as it
// does without a connection to the X display): one is started only when it can connect.
bool PageWindow::start_page(bool ended) {
  const bool sandboxed = webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(view_));
  if (auto fault = web_process_start_fault(sandboxed)) {
    page_down_ = true;
    std::fprintf(stderr, "The %s window %s (%s). It is tried again when the window is asked for.\n", config_.label.c_str(),
                 ended ? "lost its page, which cannot start again" : "cannot be shown: its page cannot start",
                 fault->c_str());
    return false;
  }
  page_down_ = false;
  webkit_web_view_load_uri(view_, uri_.c_str());
  return true;
}

PageWindow::~PageWindow() {
  input_order_.reset();
  g_signal_handlers_disconnect_by_data(manager_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
  gtk_widget_destroy(window_);
}

void PageWindow::apply_options() {
  auto* window = GTK_WINDOW(window_);
  apply_window_options(window_, GTK_WIDGET(view_), config_);
  if (config_.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  apply_look();
  if (config_.maximized) gtk_window_maximize(window);
  if (config_.fullscreen) gtk_window_fullscreen(window);
}

// A transparent window is see-through where a compositing manager blends it and a GPU draws it.
// Elsewhere a window with a shape element is drawn opaque (its visual stays: every pixel of it is
// opaque) and cut to the element's box (shown once the page has reported it). Without a
// compositing manager nothing else can show it: its see-through pixels would be black. Without a
// GPU, a see-through page's compositing runs on the processor: a dictation with the see-through
// bar took 1.9 times the processor time of one with the cut bar, and its web process kept 25 MB
// more (under xcompmgr, 8 cores without a GPU), for the bar's shadow and glow.
void PageWindow::apply_look() {
  if (!config_.transparent) return;
  cut_ = cut_here();
  webkit_web_view_set_settings(view_, cut_ ? settings_ : composited_settings_);
  if (!config_.shape_element.empty())
    draw_only_the_shape(static_cast<WebKitUserContentManager*>(manager_), config_.shape_element, cut_);
  if (cut_) {
    cut_window(window_, view_, box_.value_or(ShapeBox{}));
  } else {
    cut_window(window_, view_, std::nullopt);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
}

bool PageWindow::cut_here() const {
  return !config_.shape_element.empty() && (!screen_composited(window_) || !draws_with_gpu());
}

// A compositing manager started or ended: the window takes the look that fits once it is hidden
// (at once when it is).
void PageWindow::follow_compositing() {
  if (cut_ == cut_here()) return;
  look_outdated_ = gtk_widget_get_visible(window_);
  if (!look_outdated_) apply_look();
}

bool PageWindow::allowed_navigation(const std::string& uri) const {
  return uri.substr(0, uri.find('#')) == uri_;
}

void PageWindow::show() {
  if (page_down_) {
    check_display();
    if (!start_page(false)) return;
  }
  // A cut window shows once its page has reported where to cut it.
  show_when_cut_ = cut_ && !box_;
  if (!show_when_cut_) gtk_widget_show(window_);
  publish();
}

void PageWindow::hide() {
  show_when_cut_ = false;
  gtk_widget_hide(window_);
  if (look_outdated_) follow_compositing();
  publish();
}

void PageWindow::minimize() {
  if (config_.minimizable) gtk_window_iconify(GTK_WINDOW(window_));
}

void PageWindow::unminimize() {
  if (state_.minimised) restoring_ = true;
  gtk_window_deiconify(GTK_WINDOW(window_));
}

void PageWindow::focus() {
  // Only a shown, restored window that accepts the focus takes it. The window manager restores a
  // window some time after it is asked to: a focus asked in between is given once it has.
  if (!gtk_widget_get_visible(window_) || !config_.focusable) return;
  if (state_.minimised) {
    focus_when_restored_ = restoring_;
    return;
  }
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  const guint32 now = gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window_), now);
}

void PageWindow::toggle_maximize() {
  if (!config_.maximizable) return;
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
  else gtk_window_maximize(GTK_WINDOW(window_));
}

void PageWindow::move(int x, int y) {
  move_window(window_, x, y);
  publish();
}

void PageWindow::set_click_through(bool on) {
  state_.click_through = on;
  set_input_through(window_, on);
  publish();
}

void PageWindow::send_event(std::string_view event, std::string_view payload) {
  std::string script;
  script.reserve(bridge_event_function.size() + event.size() + payload.size() + 32);
  script.append(bridge_event_function).append("(");
  script.append(nlohmann::json(std::string(event)).dump()).append(",").append(payload).append(")");
  evaluate(script);
}

void PageWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void PageWindow::publish() {
  read_placement(window_, state_);
  if (events_.changed) events_.changed(state_);
}

}  // namespace quintava::platform::lnx
