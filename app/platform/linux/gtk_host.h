#pragma once
// The page host of a Linux desktop: GTK's main loop on the thread that starts the host is the
// program's event loop; each window label is a GTK window with a WebKitGTK view of its page, served
// through the pages' own URI scheme (no network listener). A page's calls arrive through the view's
// script-message channel and are answered through its reply; events reach a page as a script the
// host runs in it. The window configured for the recording bar shows no page: the desktop's bar
// (native_bar) draws itself in it (bar_window). Every operation may be called from any thread:
// those that change something are carried over to the event loop (at once when the caller is on
// it), those that read answer from the state the windows publish.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/linux/main_loop.h"
#include "platform/linux/native_bar.h"
#include "platform/linux/page_scheme.h"
#include "platform/linux/page_window.h"
#include "platform/linux/status_notifier.h"
#include "platform/linux/web_engine.h"
#include "platform/host_handlers.h"
#include "platform/kept_answers.h"
#include "platform/page_commands.h"
#include "platform/page_host.h"
#include "platform/task_pool.h"
#include "platform/tray_model.h"


namespace quintava::platform::lnx {

class GtkHost final : public PageHost, public std::enable_shared_from_this<GtkHost> {
 public:
  // The largest arguments of a page's call, as the page sent them (unless the setup names a larger
  // limit for its command).
  static constexpr std::size_t call_body_limit = default_call_body_limit;

  // Starts GTK on the calling thread, which must then run the loop, and makes the windows (hidden)
  // with their pages loading. The bar's window shows the setup's recording bar, or one of the
  // host's own where the setup gives none of this desktop's. An error text when there is no
  // display or a page cannot be read.
  static std::variant<std::shared_ptr<GtkHost>, std::string> start(PageHostSetup setup);
  // Ends on the event-loop thread.
  ~GtkHost() override;

  std::string page_address(std::string_view label) const override;
  int port() const override { return 0; }  // no network listener on the desktop

  int run() override;
  void exit(int code) override;
  void post(std::function<void()> work) override;
  void spawn_task(std::function<void()> work) override;

  void set_command_handler(CommandHandler handler) override;
  bool send_event(std::string_view window, std::string_view event, const nlohmann::json& payload) override;
  bool send_serialized_event(std::string_view window, std::string_view event, std::string_view payload) override;

  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool minimize(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool set_focus(std::string_view label) override;
  bool set_position(std::string_view label, int x, int y) override;
  bool set_click_through(std::string_view label, bool on) override;
  std::optional<WindowState> window(std::string_view label) const override;
  Monitor primary_monitor() const override;
  void on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler) override;

  bool create_tray(TrayIcon icon) override;
  bool set_tray_item_text(std::string_view id, std::string_view text) override;
  bool set_tray_item_enabled(std::string_view id, bool enabled) override;
  void on_tray_menu_event(std::function<void(const std::string& id)> handler) override;
  std::optional<TrayIcon> tray() const override { return tray_.icon(); }
  bool tray_reachable() const override;
  void when_tray_known(std::function<void(bool reachable)> handler) override;

  void on_display_lost(std::function<void()> save) override;
  void notify(Notification notification) override;
  std::vector<Notification> notifications() const override;

  // The events the page of `label` listens to now.
  std::set<std::string, std::less<>> listening(std::string_view label) const;
  // Runs `work` on the event loop and waits for it; false when the loop did not run it in time
  // (it may still run later, so it must own what it uses).
  bool run_on_loop(std::function<void()> work, std::chrono::milliseconds patience = std::chrono::seconds(5)) const;
  // Whether the web process runs in WebKit's sandbox.
  bool sandboxed() const { return engine_.sandboxed; }
  // The window's GTK widget, on the event-loop thread only; null for an unknown label.
  GtkWidget* widget(std::string_view label) const;
  // The recording bar drawn in the bar's window.
  const std::shared_ptr<NativeBar>& recording_bar() const { return bar_; }

 private:
  explicit GtkHost(PageHostSetup setup, PageScheme scheme);
  void make_windows();
  void load_pages();
  void load_waiting_pages();
  // Runs `work` with the window `label` on the event loop (now when the caller is on it); false
  // for an unknown label.
  bool with_window(std::string_view label, std::function<void(HostWindow&)> work);
  void run_here_or_post(std::function<void()> work);
  void close_requested(const std::string& label);

  // A page's call and its answer.
  void take_call(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply);
  // `page_kept` is the tag of the large answer the page keeps for `command` (0: none).
  Reply reply_for(const std::string& label, const std::string& command, std::uint64_t page_kept, JSCValue* message,
                  WebKitScriptMessageReply* reply);
  // The message for a success answer written as JSON (../kept_answers.h): "1" and the JSON; for a
  // large one, "K<tag>\n" and the JSON, which the page keeps, or "S<tag>" when it equals the answer
  // the page keeps under that tag.
  std::string large_answer(const std::string& label, const std::string& command, std::uint64_t page_kept,
                           std::string json_text);
  void answer(std::uint64_t id, const std::string& text);
  // What the host commands of a call act on.
  class CommandTarget;
  void deliver(const std::string& label, std::string event, std::string payload);
  // A choice in the tray's menu, on the event loop.
  void tray_item_chosen(const std::string& id);
  // Whether a tray host shows the icon, now known (on the event loop).
  void tray_settled(bool shown);

  PageHostSetup setup_;
  PageScheme scheme_;
  MainLoop loop_;
  WebEngine engine_;
  std::map<std::string, std::unique_ptr<HostWindow>, std::less<>> windows_;  // event-loop thread only
  std::shared_ptr<NativeBar> bar_;
  std::vector<std::string> waiting_pages_;  // loaded once the first page has (event-loop thread only)
  // A call's reply, with the JavaScript context of its message, in which the answer is made.
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  std::map<std::uint64_t, PendingReply> replies_;  // event-loop thread only
  // The last large answer of each command that each window's page keeps (event-loop thread only).
  std::map<std::string, KeptAnswers, std::less<>> kept_answers_;
  std::uint64_t next_reply_ = 0;
  TrayModel tray_;
  std::unique_ptr<StatusNotifier> notifier_;  // event-loop thread only

  HostHandlers handlers_;

  mutable std::mutex lock_;  // everything below
  std::map<std::string, WindowState, std::less<>> states_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> listening_;
  std::vector<Notification> notifications_;
  Monitor monitor_;  // the last one seen
  bool tray_shown_ = false;
  bool tray_known_ = false;
  std::vector<std::function<void(bool reachable)>> tray_waiting_;

  TaskPool tasks_;
};

}  // namespace quintava::platform::lnx
