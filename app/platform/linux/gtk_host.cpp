#include "platform/linux/gtk_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <future>

#include "base/json_reader.h"
#include "platform/linux/bar_window.h"
#include "platform/linux/desktop_notifications.h"
#include "platform/linux/display_loss.h"
#include "platform/linux/desktop_page_host.h"
#include "platform/linux/page_bridge.h"
#include "platform/linux/x_errors.h"

namespace quintava::platform::lnx {
namespace {

using nlohmann::json;

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The text of element `index` of a JavaScript array; nothing when it is no string.
std::optional<std::string> string_at(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::optional<std::string> text;
  if (jsc_value_is_string(item)) {
    char* chars = jsc_value_to_string(item);
    text = chars;
    g_free(chars);
  }
  g_object_unref(item);
  return text;
}

// The length of element `index` of a JavaScript array in UTF-16 units, read without converting the
// text; nothing when it is no string.
std::optional<double> length_at(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::optional<double> length;
  if (jsc_value_is_string(item)) {
    JSCValue* count = jsc_value_object_get_property(item, "length");
    if (jsc_value_is_number(count)) length = jsc_value_to_double(count);
    g_object_unref(count);
  }
  g_object_unref(item);
  return length;
}

// Element `index` of a JavaScript array as a whole number of 0 and over; 0 when it is none.
std::uint64_t count_at(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  const double value = jsc_value_is_number(item) ? jsc_value_to_double(item) : 0;
  g_object_unref(item);
  return value >= 1 && value < 9007199254740992.0 ? static_cast<std::uint64_t>(value) : 0;
}

bool bool_at(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  const bool value = jsc_value_to_boolean(item);
  g_object_unref(item);
  return value;
}

void set_default_icon(const std::optional<IconImage>& icon) {
  if (!icon || icon->width <= 0 || icon->height <= 0 ||
      icon->rgba.size() != static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4)
    return;
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height,
                                                icon->width * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

std::variant<std::shared_ptr<PageHost>, std::string> start_desktop_page_host(PageHostSetup setup) {
  auto started = GtkHost::start(std::move(setup));
  if (auto* error = std::get_if<std::string>(&started)) return *error;
  return std::shared_ptr<PageHost>(std::get<std::shared_ptr<GtkHost>>(std::move(started)));
}

std::variant<std::shared_ptr<GtkHost>, std::string> GtkHost::start(PageHostSetup setup) {
  prepare_web_rendering();
  auto sandbox = check_sandbox();
  // The keyboard, the clipboard and the focused window are X11's (XWayland's on Wayland): the
  // windows live on the same display, where they can be placed and kept on top.
  gdk_set_allowed_backends("x11");
  static const bool named = [&setup] {
    g_set_prgname("quintava");
    g_set_application_name(setup.app.name.c_str());
    return true;
  }();
  (void)named;
  if (!gtk_init_check(nullptr, nullptr)) return std::string("the windows cannot open the X display");
  end_cleanly_when_display_lost();  // in place of GTK's handler, which ends the process at once
  keep_going_after_x_errors();
  auto scheme = PageScheme::prepare(setup.pages, page_bridge_script());
  if (auto* error = std::get_if<std::string>(&scheme)) return *error;
  // GTK and WebKit end on the loop's thread, also when another thread lets go of the host last.
  std::shared_ptr<GtkHost> host(new GtkHost(std::move(setup), std::get<PageScheme>(std::move(scheme))),
                                [](GtkHost* ending) {
                                  if (ending->loop_.on_loop_thread()) return delete ending;
                                  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) {
                                    delete static_cast<GtkHost*>(data);
                                    return G_SOURCE_REMOVE;
                                  }, ending, nullptr);
                                });
  make_web_engine(host->engine_, host->scheme_, sandbox.get());
  set_default_icon(host->setup_.default_icon);
  host->make_windows();
  host->primary_monitor();
  return host;
}

GtkHost::GtkHost(PageHostSetup setup, PageScheme scheme) : setup_(std::move(setup)), scheme_(std::move(scheme)) {
  bar_ = std::dynamic_pointer_cast<NativeBar>(setup_.recording_bar);
  if (!bar_) bar_ = std::make_shared<NativeBar>();
}

GtkHost::~GtkHost() {
  tasks_.join();
  notifier_.reset();
  windows_.clear();
  for (auto& [id, pending] : replies_) {
    webkit_script_message_reply_return_error_message(pending.reply, "The page host has ended");
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
}

void GtkHost::make_windows() {
  WebKitWebView* first = nullptr;
  for (const auto& config : setup_.windows) {
    if (!config.create_at_start) continue;
    const std::string label = config.label;
    PageWindow::Events events;
    events.call = [this, label](JSCValue* message, WebKitScriptMessageReply* reply) { take_call(label, message, reply); };
    events.close_requested = [this, label] { close_requested(label); };
    events.load_finished = [this] { load_waiting_pages(); };
    events.page_loaded = [this, label] {
      kept_answers_.erase(label);  // a new page keeps nothing yet
      std::lock_guard guard(lock_);
      listening_[label].clear();
    };
    events.changed = [this, label](const WindowState& state) {
      std::lock_guard guard(lock_);
      if (auto it = states_.find(label); it != states_.end()) it->second = state;
    };
    {
      std::lock_guard guard(lock_);
      states_[label].label = label;
    }
    if (config.recording_bar) {
      auto bar = std::make_unique<BarWindow>(config, setup_.app.name, bar_, events.changed, loop_.poster());
      {
        std::lock_guard guard(lock_);
        states_[label] = bar->state();
        states_[label].icon = setup_.default_icon;
      }
      windows_.emplace(label, std::move(bar));
      continue;
    }
    auto window = std::make_unique<PageWindow>(config, setup_.app.name, page_address(label), engine_.context,
                                               engine_.settings, engine_.transparent_settings, first,
                                               std::move(events));
    if (!first) first = window->view();
    {
      std::lock_guard guard(lock_);
      states_[label] = window->state();
      states_[label].icon = setup_.default_icon;
    }
    windows_.emplace(label, std::move(window));
  }
  load_pages();
}

// The first window's page (the settings window's, which may be shown at start) loads alone; the
// others start once it has loaded, so that the one web process draws it first.
void GtkHost::load_pages() {
  HostWindow* first = nullptr;
  for (const auto& config : setup_.windows) {
    auto it = windows_.find(config.label);
    if (it == windows_.end() || !dynamic_cast<PageWindow*>(it->second.get())) continue;
    if (!first) {
      first = it->second.get();
      continue;
    }
    waiting_pages_.push_back(config.label);
  }
  if (!first) return;
  first->load();
}

void GtkHost::load_waiting_pages() {
  for (const auto& label : std::exchange(waiting_pages_, {}))
    if (auto it = windows_.find(label); it != windows_.end()) it->second->load();
}

std::string GtkHost::page_address(std::string_view label) const {
  for (const auto& config : setup_.windows)
    if (config.label == label) return page_uri("/" + config.page);
  return "";
}

int GtkHost::run() { return loop_.run(); }

void GtkHost::exit(int code) {
  loop_.post([weak = weak_from_this(), code] {
    auto host = weak.lock();
    if (!host) return;
    for (auto& [label, window] : host->windows_) window->hide();
    host->notifier_.reset();
    host->tray_.remove();
    host->loop_.quit(code);
  });
}

void GtkHost::post(std::function<void()> work) { loop_.post(std::move(work)); }

void GtkHost::spawn_task(std::function<void()> work) { tasks_.spawn(std::move(work)); }

void GtkHost::run_here_or_post(std::function<void()> work) {
  if (loop_.on_loop_thread()) work();
  else loop_.post(std::move(work));
}

bool GtkHost::run_on_loop(std::function<void()> work, std::chrono::milliseconds patience) const {
  if (loop_.on_loop_thread()) {
    work();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  const_cast<MainLoop&>(loop_).post([work = std::move(work), done] {
    work();
    done->set_value();
  });
  return finished.wait_for(patience) == std::future_status::ready;
}

bool GtkHost::with_window(std::string_view label, std::function<void(HostWindow&)> work) {
  {
    std::lock_guard guard(lock_);
    if (!states_.count(label)) return false;
  }
  run_here_or_post([weak = weak_from_this(), label = std::string(label), work = std::move(work)] {
    auto host = weak.lock();
    if (!host) return;
    if (auto it = host->windows_.find(label); it != host->windows_.end()) work(*it->second);
  });
  return true;
}

GtkWidget* GtkHost::widget(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->widget();
}

bool GtkHost::show(std::string_view label) {
  return with_window(label, [](HostWindow& w) { w.show(); });
}
bool GtkHost::hide(std::string_view label) {
  return with_window(label, [](HostWindow& w) { w.hide(); });
}
bool GtkHost::minimize(std::string_view label) {
  return with_window(label, [](HostWindow& w) { w.minimize(); });
}
bool GtkHost::unminimize(std::string_view label) {
  return with_window(label, [](HostWindow& w) { w.unminimize(); });
}
bool GtkHost::set_focus(std::string_view label) {
  return with_window(label, [](HostWindow& w) { w.focus(); });
}
bool GtkHost::set_position(std::string_view label, int x, int y) {
  return with_window(label, [x, y](HostWindow& w) { w.move(x, y); });
}
bool GtkHost::set_click_through(std::string_view label, bool on) {
  return with_window(label, [on](HostWindow& w) { w.set_click_through(on); });
}

std::optional<WindowState> GtkHost::window(std::string_view label) const {
  std::lock_guard guard(lock_);
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

Monitor GtkHost::primary_monitor() const {
  std::optional<Monitor> seen;
  auto look = [&seen] {
    if (auto area = primary_work_area())
      seen = Monitor{area->width * area->scale, area->height * area->scale, static_cast<double>(area->scale)};
  };
  // The query waits for the event loop, but never long: a busy loop answers with the last monitor.
  if (loop_.on_loop_thread()) look();
  else run_on_loop([&seen, look]() mutable { look(); }, std::chrono::seconds(2));
  std::lock_guard guard(lock_);
  if (seen) const_cast<Monitor&>(monitor_) = *seen;
  return monitor_;
}

void GtkHost::on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler) {
  handlers_.on_window_event(label, std::move(handler));
}

// A close request runs the window's handlers; a window that none of them keeps is destroyed.
void GtkHost::close_requested(const std::string& label) {
  if (handlers_.close_prevented(label)) return;
  {
    std::lock_guard guard(lock_);
    states_.erase(label);
    listening_.erase(label);
  }
  // Not inside the window's own signal handler, which called this.
  loop_.post([weak = weak_from_this(), label] {
    if (auto host = weak.lock()) host->windows_.erase(label);
  });
}

void GtkHost::set_command_handler(CommandHandler handler) { handlers_.set_command_handler(std::move(handler)); }

Reply GtkHost::reply_for(const std::string& label, const std::string& command, std::uint64_t page_kept,
                         JSCValue* message, WebKitScriptMessageReply* webkit_reply) {
  const auto id = ++next_reply_;
  replies_[id] = {webkit_reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  // The answer may come from any thread; the host is only ever taken on its loop's.
  auto send = [weak = weak_from_this(), poster = loop_.poster(), id](std::string text) {
    poster.run_here_or_post([weak, id, text = std::move(text)] {
      if (auto running = weak.lock()) running->answer(id, text);
    });
  };
  // An answer already written as JSON (the large records) goes as written, never read and written
  // again; a large one equal to the one the page keeps for the command goes as a reference to it
  // (so does a large value, once written).
  auto send_text = [weak = weak_from_this(), poster = loop_.poster(), id, label, command,
                    page_kept](std::string json_text) {
    poster.run_here_or_post([weak, id, label, command, page_kept, text = std::move(json_text)]() mutable {
      if (auto running = weak.lock()) running->answer(id, running->large_answer(label, command, page_kept, std::move(text)));
    });
  };
  auto send_value = [send, send_text](bool ok, const json& value) {
    if (ok) send_text(dump(value));
    else send("0" + dump(value));
  };
  return Reply(command, std::move(send_value), std::move(send_text));
}

std::string GtkHost::large_answer(const std::string& label, const std::string& command, std::uint64_t page_kept,
                                  std::string json_text) {
  const auto decided = kept_answers_[label].decide(command, page_kept, json_text);
  switch (decided.kind) {
    case KeptAnswers::Answer::Kind::whole:
      break;
    case KeptAnswers::Answer::Kind::same:
      return "S" + std::to_string(decided.tag);
    case KeptAnswers::Answer::Kind::keep:
      return "K" + std::to_string(decided.tag) + "\n" + json_text;
  }
  return "1" + json_text;
}

void GtkHost::answer(std::uint64_t id, const std::string& text) {
  auto it = replies_.find(id);
  if (it == replies_.end()) return;
  // The answer is a value of the context the call's message came in, as WebKit expects: a string
  // of another context crashed WebKit's allocator once answers were large and many.
  const auto [webkit_reply, context] = it->second;
  replies_.erase(it);
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(webkit_reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(webkit_reply);
  g_object_unref(context);
}

class GtkHost::CommandTarget final : public PageCommandTarget {
 public:
  // On the event loop, where the host's windows are.
  CommandTarget(GtkHost& host, const std::string& label) : host_(host), label_(label) {}
  const AppInfo& app() const override { return host_.setup_.app; }
  void listen(const std::string& event, bool on) override {
    std::lock_guard guard(host_.lock_);
    if (on) host_.listening_[label_].insert(event);
    else host_.listening_[label_].erase(event);
  }
  void emit(const std::string& event, const json& payload) override {
    for (const auto& [label, window] : host_.windows_) host_.send_event(label, event, payload);
  }
  void emit_to(const std::string& window, const std::string& event, const json& payload) override {
    host_.send_event(window, event, payload);
  }
  std::optional<WindowState> window() const override {
    auto state = host_.window(label_);
    return state && own() ? state : std::nullopt;
  }
  void act(WindowAction action) override {
    switch (action) {
      case WindowAction::show:
        own()->show();
        break;
      case WindowAction::hide:
        own()->hide();
        break;
      case WindowAction::toggle_maximize:
        own()->toggle_maximize();
        break;
    }
  }
  double scale_factor() const override { return host_.primary_monitor().scale; }
  void notify(Notification notification) override { host_.notify(std::move(notification)); }

 private:
  HostWindow* own() const {
    auto it = host_.windows_.find(label_);
    return it == host_.windows_.end() ? nullptr : it->second.get();
  }
  GtkHost& host_;
  const std::string& label_;
};

// A call's texts are measured before they are converted or read: a text over its limit is refused
// without being copied or parsed (WebKit has carried the message here whole already).
void GtkHost::take_call(const std::string& label, JSCValue* message, WebKitScriptMessageReply* webkit_reply) {
  constexpr double longest_name = 256;
  const bool array = jsc_value_is_array(message);
  const auto name_length = array ? length_at(message, 0) : std::nullopt;
  const auto name = name_length && *name_length <= longest_name ? string_at(message, 0) : std::nullopt;
  const std::uint64_t page_kept = array ? count_at(message, 3) : 0;
  const Reply reply = reply_for(label, name.value_or(""), page_kept, message, webkit_reply);
  const auto body_length = array ? length_at(message, 1) : std::nullopt;
  if (!name || !body_length) return (void)reply.reject("The page's call cannot be read");
  const std::string& command = *name;
  if (!page_may_call(setup_.allows, command, label)) return (void)reply.reject(not_allowed(command));

  // The least the body can be: JSON text takes at least a byte for each UTF-16 unit; raw bytes come
  // as base64, three bytes in four characters (less up to two of padding).
  const bool raw = bool_at(message, 2);
  const std::size_t limit = call_body_limit_of(setup_.call_body_limits, command);
  auto over = [&] {
    reply.reject("Command " + command + " has a payload over " + std::to_string(limit) + " bytes");
  };
  const double least = raw ? std::floor(*body_length / 4) * 3 - 2 : *body_length;
  if (least > static_cast<double>(limit)) return over();
  const auto body = string_at(message, 1);
  if (!body) return (void)reply.reject("The page's call cannot be read");

  Payload payload;
  if (raw) {
    gsize size = 0;
    guchar* bytes = g_base64_decode(body->c_str(), &size);
    payload = std::vector<std::uint8_t>(bytes, bytes + size);
    g_free(bytes);
    if (size > limit) return over();
  } else {
    if (body->size() > limit) return over();
    json value;  // nested no deeper than any JSON the program reads
    if (quintava::json::parse_value(*body, value))
      return (void)reply.reject("Command " + command + " has an unreadable payload");
    payload = std::move(value);
  }
  CommandTarget target(*this, label);
  run_page_call(CommandRequest{command, std::move(payload), label, reply}, handlers_.command_handler(), target);
}

bool GtkHost::send_event(std::string_view window, std::string_view event, const json& payload) {
  return send_serialized_event(window, event, dump(payload));
}

bool GtkHost::send_serialized_event(std::string_view window, std::string_view event, std::string_view payload) {
  // The payload becomes part of a script: it must be JSON (one line, as the pages receive it).
  if (payload.find('\n') != std::string_view::npos) return false;
  {
    std::lock_guard guard(lock_);
    auto it = listening_.find(window);
    if (it == listening_.end() || !it->second.count(event)) return false;
  }
  if (!json::accept(payload)) return false;
  deliver(std::string(window), std::string(event), std::string(payload));
  return true;
}

void GtkHost::deliver(const std::string& label, std::string event, std::string payload) {
  run_here_or_post([weak = weak_from_this(), label, event = std::move(event), payload = std::move(payload)] {
    auto host = weak.lock();
    if (!host) return;
    if (auto it = host->windows_.find(label); it != host->windows_.end()) it->second->send_event(event, payload);
  });
}

std::set<std::string, std::less<>> GtkHost::listening(std::string_view label) const {
  std::lock_guard guard(lock_);
  auto it = listening_.find(label);
  return it == listening_.end() ? std::set<std::string, std::less<>>{} : it->second;
}

// The icon goes to the desktop's tray hosts over the session bus. Without a bus, or where no host
// runs, the model stands alone and the tray is not reachable.
bool GtkHost::create_tray(TrayIcon icon) {
  StatusNotifier::Look look{setup_.app.identifier, setup_.app.name, icon.tooltip, icon.image};
  if (!tray_.create(std::move(icon))) return false;
  run_here_or_post([weak = weak_from_this(), look = std::move(look)]() mutable {
    auto host = weak.lock();
    if (!host) return;
    auto items = [weak] {
      auto running = weak.lock();
      auto icon = running ? running->tray_.icon() : std::nullopt;
      return icon ? icon->items : std::vector<TrayItem>{};
    };
    auto chosen = [weak](const std::string& id) {
      if (auto running = weak.lock()) running->tray_item_chosen(id);
    };
    auto shown = [weak](bool shown) {
      if (auto running = weak.lock()) running->tray_settled(shown);
    };
    auto started = StatusNotifier::start(std::move(look), items, chosen, shown);
    if (auto* error = std::get_if<std::string>(&started)) {
      std::fprintf(stderr, "The tray icon cannot be shown: %s\n", error->c_str());
      return host->tray_settled(false);
    }
    host->notifier_ = std::get<std::unique_ptr<StatusNotifier>>(std::move(started));
  });
  return true;
}

bool GtkHost::tray_reachable() const {
  std::lock_guard guard(lock_);
  return tray_shown_;
}

void GtkHost::tray_settled(bool shown) {
  std::vector<std::function<void(bool reachable)>> waiting;
  {
    std::lock_guard guard(lock_);
    tray_shown_ = shown;
    tray_known_ = true;
    waiting.swap(tray_waiting_);
  }
  for (auto& handler : waiting) handler(shown);
}

void GtkHost::when_tray_known(std::function<void(bool reachable)> handler) {
  {
    std::lock_guard guard(lock_);
    if (!tray_known_) return tray_waiting_.push_back(std::move(handler));
  }
  run_here_or_post([weak = weak_from_this(), handler = std::move(handler)] {
    if (auto host = weak.lock()) handler(host->tray_reachable());
  });
}

bool GtkHost::set_tray_item_text(std::string_view id, std::string_view text) {
  if (!tray_.set_text(id, text)) return false;
  run_here_or_post([weak = weak_from_this(), id = std::string(id)] {
    if (auto host = weak.lock(); host && host->notifier_) host->notifier_->menu().changed(id);
  });
  return true;
}

bool GtkHost::set_tray_item_enabled(std::string_view id, bool enabled) {
  if (!tray_.set_enabled(id, enabled)) return false;
  run_here_or_post([weak = weak_from_this(), id = std::string(id)] {
    if (auto host = weak.lock(); host && host->notifier_) host->notifier_->menu().changed(id);
  });
  return true;
}

void GtkHost::tray_item_chosen(const std::string& id) {
  if (tray_.clickable(id)) handlers_.tray_item_chosen(id);
}

void GtkHost::on_tray_menu_event(std::function<void(const std::string& id)> handler) {
  handlers_.on_tray_menu_event(std::move(handler));
}

void GtkHost::on_display_lost(std::function<void()> save) { when_display_lost(std::move(save)); }

void GtkHost::notify(Notification notification) {
  run_here_or_post([weak = weak_from_this(), notification] {
    if (auto host = weak.lock()) post_desktop_notification(host->setup_.app.name, notification, host->setup_.default_icon);
  });
  std::lock_guard guard(lock_);
  notifications_.push_back(std::move(notification));
}

std::vector<Notification> GtkHost::notifications() const {
  std::lock_guard guard(lock_);
  return notifications_;
}

}  // namespace quintava::platform::lnx
