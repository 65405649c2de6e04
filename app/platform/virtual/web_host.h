#pragma once
// The page host of the virtual desktop: the routes of an event-driven HTTP server on 127.0.0.1
// (http_server.h) that serve the embedded pages to their windows, take their calls as POST
// requests and send their answers and events as server-sent events; the native window, tray and
// notification models; the event loop and the task pool; and the control surface that drives them
// (control_surface.h). Every request is decided from its header: a forged one is refused before
// any of its body is read.
#include <boost/asio.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/host_handlers.h"
#include "platform/page_commands.h"
#include "platform/page_document.h"
#include "platform/page_host.h"
#include "platform/task_pool.h"
#include "platform/tray_model.h"
#include "platform/virtual/control_surface.h"
#include "platform/virtual/http_server.h"
#include "platform/virtual/page_instances.h"
#include "platform/virtual/window_model.h"

namespace quintava::platform {

// start_page_host on the virtual desktop: the host below, whose control surface drives the virtual
// desktop's services.
std::variant<std::shared_ptr<PageHost>, std::string> start_virtual_page_host(PageHostSetup setup,
                                                                             const std::string& data_dir);

class WebHost : public PageHost {
 public:
  // The largest body of a page's call (unless the setup sets one for its command); of a control
  // request (which may carry sound samples: longer sound goes as a WAV file).
  static constexpr std::size_t call_body_limit = default_call_body_limit;
  static constexpr std::size_t control_body_limit = 4 * 1024 * 1024;

  // Starts listening; see start_page_host. The control surface also drives `targets`.
  static std::variant<std::shared_ptr<WebHost>, std::string> start(PageHostSetup setup,
                                                                   const std::string& data_dir,
                                                                   ControlTargets targets = {},
                                                                   http::Limits limits = {});
  ~WebHost() override;

  std::string page_address(std::string_view label) const override;
  int port() const override { return port_; }
  const std::string& control_token() const { return control_token_; }

  int run() override;
  void exit(int code) override;
  void post(std::function<void()> work) override;
  void spawn_task(std::function<void()> work) override;

  void set_command_handler(CommandHandler handler) override;
  bool send_event(std::string_view window, std::string_view event, const nlohmann::json& payload) override;
  bool send_serialized_event(std::string_view window, std::string_view event, std::string_view payload) override;

  bool show(std::string_view label) override { return windows_.show(label); }
  bool hide(std::string_view label) override { return windows_.hide(label); }
  bool minimize(std::string_view label) override { return windows_.minimize(label); }
  bool unminimize(std::string_view label) override { return windows_.unminimize(label); }
  bool set_focus(std::string_view label) override { return windows_.set_focus(label); }
  bool set_position(std::string_view label, int x, int y) override { return windows_.set_position(label, x, y); }
  bool set_click_through(std::string_view label, bool on) override { return windows_.set_click_through(label, on); }
  std::optional<WindowState> window(std::string_view label) const override { return windows_.state(label); }
  Monitor primary_monitor() const override { return windows_.monitor(); }
  void on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler) override;

  bool create_tray(TrayIcon icon) override { return tray_.create(std::move(icon)); }
  bool set_tray_item_text(std::string_view id, std::string_view text) override { return tray_.set_text(id, text); }
  bool set_tray_item_enabled(std::string_view id, bool on) override { return tray_.set_enabled(id, on); }
  void on_tray_menu_event(std::function<void(const std::string& id)> handler) override;
  std::optional<TrayIcon> tray() const override { return tray_.icon(); }

  void notify(Notification notification) override;
  std::vector<Notification> notifications() const override;

  // What the user does, as the control surface delivers it. Each runs on the event-loop thread.
  // A close request runs the window's handlers and destroys the window unless one prevents it.
  void request_close(const std::string& label);
  // A click on a tray item; false when no enabled item has that id.
  bool click_tray_item(const std::string& id);
  WindowModel& windows() { return windows_; }

  // Runs `work` on the event loop and waits for its result; nothing when the loop did not run it
  // within 5 s (it may still run later, so it must own what it uses).
  std::optional<int> run_on_loop(std::function<int()> work);

  // Whether a request came through our own address (the Host header is 127.0.0.1 and our port)
  // and, when it carries an Origin, from our own pages; `origin_required` for calls.
  bool trusted(const http::Request& request, bool origin_required) const;
  // Connections the server holds open now (for tests).
  std::size_t open_connections() const { return server_ ? server_->open_connections() : 0; }

 private:
  WebHost(PageHostSetup setup, std::map<std::string, std::string, std::less<>> tokens, std::string control_token,
          ControlTargets targets);
  struct Call {
    std::string label;
    std::string instance;
    std::uint64_t number = 0;
    std::string name;
    Payload payload;
    std::uint64_t kept = 0;  // the tag of the large answer of the command that the page keeps
  };
  // Decides a request from its start line and headers.
  http::Route route(const http::Request& request);
  http::Route serve_page(const http::Request& request) const;
  http::Route open_stream(const http::Request& request);
  http::Route take_call(const http::Request& request);
  // Reads the payload of an admitted call and queues it in its page's order.
  http::Response finish_call(Call call, const std::string& type, const std::string& body);
  // Gives call `number` its place in the page's order with `work`; nothing when the instance
  // belongs to another window.
  std::optional<CallOrder::Admit> admit_call(const Call& call, CallOrder::Call work);
  void dispatch(Call call);
  // What the host commands of a call act on.
  class CommandTarget;
  bool token_matches(std::string_view label, std::string_view token) const;
  void arm_gap_timer(const std::string& instance, std::uint64_t awaited);

  std::map<std::string, std::string, std::less<>> tokens_;  // window label -> token
  std::map<std::string, std::string, std::less<>> pages_;   // request path -> window label
  std::map<std::string, ServedPage, std::less<>> served_;  // request path -> the page as served
  std::string control_token_;
  AppInfo app_;
  std::function<bool(std::string_view, std::string_view)> allows_;
  std::map<std::string, std::size_t, std::less<>> call_body_limits_;

  WindowModel windows_;
  TrayModel tray_;
  std::shared_ptr<PageInstances> instances_ = std::make_shared<PageInstances>();

  HostHandlers handlers_;
  mutable std::mutex lock_;  // the notifications
  std::vector<Notification> notifications_;

  boost::asio::io_context loop_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> loop_work_;
  int exit_code_ = 0;
  TaskPool tasks_;

  ControlRoutes control_;
  int port_ = 0;
  std::string host_text_;    // "127.0.0.1:" + port
  std::string origin_text_;  // "http://127.0.0.1:" + port
  std::unique_ptr<http::Server> server_;  // stopped first of all, in the destructor
};

}  // namespace quintava::platform
