#include "platform/virtual/web_host.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/platform.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/control_surface.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/host_file.h"
#include "platform/virtual/page_script.h"
#include "base/random.h"

namespace quintava::platform {
namespace {

using nlohmann::json;

constexpr std::size_t max_payload = 64 * 1024 * 1024;
constexpr auto gap_wait = std::chrono::seconds(1);
constexpr auto stream_wait = std::chrono::milliseconds(1000);
constexpr auto keep_alive_every = std::chrono::seconds(10);

std::optional<std::string> new_token() {
  auto bytes = random_bytes(32);
  if (!bytes) return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (auto b : *bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

void answer_text(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(json(text).dump(), "application/json");
}

std::string not_allowed(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

// Whether Accept-Encoding names "br" with a weight above zero.
bool accepts_brotli(const httplib::Request& request) {
  auto header = request.get_header_value("Accept-Encoding");
  std::size_t at = 0;
  while (at < header.size()) {
    auto end = std::min(header.find(',', at), header.size());
    std::string item = header.substr(at, end - at);
    item.erase(std::remove_if(item.begin(), item.end(), [](char c) { return c == ' ' || c == '\t'; }), item.end());
    at = end + 1;
    auto semicolon = item.find(';');
    if (item.substr(0, semicolon) != "br") continue;
    if (semicolon == std::string::npos) return true;
    auto weight = item.substr(semicolon + 1);
    return weight.rfind("q=", 0) != 0 || std::strtod(weight.c_str() + 2, nullptr) > 0;
  }
  return false;
}

// A page instance id: 1 to 64 letters, digits or hyphens.
bool valid_instance(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "label instance number" of a call.
bool parse_call_header(const std::string& text, std::string& label, std::string& instance, std::uint64_t& number) {
  auto first = text.find(' ');
  auto second = first == std::string::npos ? first : text.find(' ', first + 1);
  if (second == std::string::npos) return false;
  label = text.substr(0, first);
  instance = text.substr(first + 1, second - first - 1);
  auto digits = std::string_view(text).substr(second + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return ec == std::errc() && end == digits.data() + digits.size() && number > 0 && valid_instance(instance);
}

std::string arg_error(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}

}  // namespace

std::variant<std::shared_ptr<PageHost>, std::string> start_page_host(PageHostSetup setup,
                                                                     const std::string& data_dir) {
  ControlTargets targets{machine_desktop(), std::dynamic_pointer_cast<virt::VirtualAudioSystem>(current().audio),
                         setup.key_code};
  auto started = WebHost::start(std::move(setup), data_dir, std::move(targets));
  if (auto* error = std::get_if<std::string>(&started)) return *error;
  return std::shared_ptr<PageHost>(std::get<std::shared_ptr<WebHost>>(std::move(started)));
}

std::variant<std::shared_ptr<WebHost>, std::string> WebHost::start(PageHostSetup setup,
                                                                   const std::string& data_dir,
                                                                   ControlTargets targets) {
  std::map<std::string, std::string, std::less<>> tokens;
  for (const auto& window : setup.windows) {
    auto token = new_token();
    if (!token) return std::string("the random generator failed");
    tokens[window.label] = *token;
  }
  auto control = new_token();
  if (!control) return std::string("the random generator failed");
  std::map<std::string, ServedPage, std::less<>> served;
  for (const auto& [path, stored] : setup.pages) {
    auto page = prepare_page(stored, page_script());
    if (!page) return "the embedded page " + path + " cannot be read";
    served.emplace(path, std::move(*page));
  }
  std::shared_ptr<WebHost> host(new WebHost(std::move(setup), std::move(tokens), *control, std::move(targets)));
  host->served_ = std::move(served);

  host->port_ = host->server_.bind_to_any_port("127.0.0.1");
  if (host->port_ <= 0) return std::string("cannot listen on 127.0.0.1");
  host->host_text_ = "127.0.0.1:" + std::to_string(host->port_);
  host->origin_text_ = "http://" + host->host_text_;
  host->server_thread_ = std::thread([raw = host.get()] { raw->server_.listen_after_bind(); });
  // A stop that comes before the accept loop runs would be lost and the destructor would wait
  // forever for the server thread, so start returns only once the server is running.
  while (!host->server_.is_running()) std::this_thread::yield();

  json file = {{"port", host->port_}, {"control", host->control_token_}, {"pages", json::object()}};
  for (const auto& [label, token] : host->tokens_) file["pages"][label] = host->page_address(label);
  if (auto error = write_host_file(data_dir, file)) return *error;
  return host;
}

WebHost::WebHost(PageHostSetup setup, std::map<std::string, std::string, std::less<>> tokens,
                 std::string control_token, ControlTargets targets)
    : tokens_(std::move(tokens)),
      control_token_(std::move(control_token)),
      app_(std::move(setup.app)),
      allows_(std::move(setup.allows)),
      windows_(setup.windows, Monitor{}, setup.default_icon),
      loop_work_(boost::asio::make_work_guard(loop_)) {
  for (const auto& window : setup.windows) pages_["/" + window.page] = window.label;
  server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
  server_.set_payload_max_length(max_payload);
  server_.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
  add_routes(std::move(targets));
}

WebHost::~WebHost() {
  instances_->stop();
  server_.stop();
  if (server_thread_.joinable()) server_thread_.join();
  tasks_.join();
  loop_work_.reset();
  loop_.stop();
}

std::string WebHost::page_address(std::string_view label) const {
  auto token = tokens_.find(label);
  if (token == tokens_.end()) return "";
  for (const auto& [path, page_label] : pages_)
    if (page_label == label) return origin_text_ + path + "?token=" + token->second;
  return "";
}

bool WebHost::trusted(const httplib::Request& request, bool origin_required) const {
  if (request.get_header_value_count("Host") != 1 || request.get_header_value("Host") != host_text_) return false;
  auto origins = request.get_header_value_count("Origin");
  if (origins == 0) return !origin_required;
  return origins == 1 && request.get_header_value("Origin") == origin_text_;
}

bool WebHost::token_matches(std::string_view label, std::string_view token) const {
  auto expected = tokens_.find(label);
  return expected != tokens_.end() && token.size() == expected->second.size() &&
         CRYPTO_memcmp(token.data(), expected->second.data(), token.size()) == 0;
}

void WebHost::add_routes(ControlTargets targets) {
  server_.Get("/__host/events", [this](const httplib::Request& request, httplib::Response& response) {
    open_stream(request, response);
  });
  server_.Post(R"(/__host/ipc/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    take_call(request, response);
  });
  server_.Get(R"(/[^/]+)", [this](const httplib::Request& request, httplib::Response& response) {
    serve_page(request, response);
  });
  // Cross-origin preflights are refused: the host sends no CORS headers at all.
  server_.Options(R"(.*)", [](const httplib::Request&, httplib::Response& response) { response.status = 403; });
  add_control_routes(server_, *this, std::move(targets));
}

void WebHost::serve_page(const httplib::Request& request, httplib::Response& response) {
  auto label = pages_.find(request.path);
  auto page = served_.find(request.path);
  if (label == pages_.end() || page == served_.end() || !trusted(request, false) ||
      !token_matches(label->second, request.get_param_value("token"))) {
    response.status = 404;
    return;
  }
  const ServedPage& served = page->second;
  response.set_header("Cache-Control", "no-store");
  if (!served.policy.empty()) response.set_header("Content-Security-Policy", served.policy);
  // Through a content provider, so the server does not compress the page again.
  const bool brotli = accepts_brotli(request);
  const std::string& body = brotli ? served.brotli : served.plain;
  if (brotli) response.set_header("Content-Encoding", "br");
  response.set_content_provider(body.size(), served.mime_type,
                                [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  return sink.write(body.data() + offset, length);
                                });
}

void WebHost::open_stream(const httplib::Request& request, httplib::Response& response) {
  auto label = request.get_param_value("label");
  auto instance = request.get_param_value("instance");
  std::optional<std::uint64_t> generation;
  if (trusted(request, false) && valid_instance(instance) && token_matches(label, request.get_param_value("token")))
    generation = instances_->open_stream(label, instance);
  if (!generation) return answer_text(response, 403, "Not allowed");
  response.set_header("Cache-Control", "no-store");
  // Empty until the first write, which opens the stream at once with a comment line.
  auto last_write = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  response.set_chunked_content_provider(
      "text/event-stream",
      [pages = instances_, instance, generation = *generation, last_write](std::size_t, httplib::DataSink& sink) {
        auto text = pages->take(instance, generation, *last_write ? stream_wait : std::chrono::milliseconds(0));
        if (!text) {
          sink.done();
          return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (text->empty() && *last_write && now - **last_write < keep_alive_every) return true;
        if (text->empty()) *text = ":\n\n";
        if (!sink.write(text->data(), text->size())) {
          pages->put_back(instance, std::move(*text));
          return false;
        }
        *last_write = now;
        return true;
      },
      [pages = instances_, instance, generation = *generation](bool) { pages->close_stream(instance, generation); });
}

void WebHost::take_call(const httplib::Request& request, httplib::Response& response) {
  Call call;
  call.name = request.matches[1];
  std::string token = request.get_header_value("X-Quintava-Token");
  if (!trusted(request, true) ||
      !parse_call_header(request.get_header_value("X-Quintava-Call"), call.label, call.instance, call.number) ||
      !token_matches(call.label, token))
    return answer_text(response, 403, not_allowed(call.name));

  auto type = request.get_header_value("Content-Type");
  bool readable = true;
  if (type.rfind("application/json", 0) == 0) {
    auto value = json::parse(request.body, nullptr, false);
    readable = !value.is_discarded();
    if (readable) call.payload = std::move(value);
  } else if (type.rfind("application/octet-stream", 0) == 0) {
    call.payload = std::vector<std::uint8_t>(request.body.begin(), request.body.end());
  } else {
    readable = false;
  }

  // Copies first: the call itself moves into the closure below.
  const std::string label = call.label, instance = call.instance, name = call.name;
  const std::uint64_t number = call.number;
  // An unreadable call still takes its turn (doing nothing), so the page's later calls do not wait for it.
  CallOrder::Call work = [] {};
  if (readable)
    work = [this, call = std::move(call)]() mutable {
      boost::asio::post(loop_, [this, call = std::move(call)]() mutable { dispatch(std::move(call)); });
    };
  std::uint64_t awaited = 0;
  auto admitted = instances_->admit(label, instance, number, std::move(work), awaited);
  if (!admitted) return answer_text(response, 403, not_allowed(name));
  if (*admitted == CallOrder::Admit::held) arm_gap_timer(instance, awaited);
  if (!readable) return answer_text(response, 400, "Command " + name + " has an unreadable payload");
  switch (*admitted) {
    case CallOrder::Admit::duplicate:
      return answer_text(response, 409, "Command " + name + " was sent twice");
    case CallOrder::Admit::full:
      return answer_text(response, 503, "Command " + name + " could not be queued");
    case CallOrder::Admit::held:
    case CallOrder::Admit::released:
      response.status = 202;
      return;
  }
}

// Gives up on the missing call `awaited` after a while; does nothing when it has come meanwhile.
void WebHost::arm_gap_timer(const std::string& instance, std::uint64_t awaited) {
  auto timer = std::make_shared<boost::asio::steady_timer>(loop_, gap_wait);
  timer->async_wait([pages = instances_, timer, instance, awaited](const std::error_code& ec) {
    if (!ec) pages->skip_gap(instance, awaited);
  });
}

void WebHost::dispatch(Call call) {
  Reply reply(call.name, [pages = instances_, instance = call.instance, number = call.number](
                             bool ok, const json& value) { pages->answer(instance, number, ok, value); });
  try {
    if (call.name.find('.') != std::string::npos) return run_host_command(call, reply);
    CommandHandler handler;
    {
      std::lock_guard guard(lock_);
      handler = command_handler_;
    }
    if (!handler || !handler(CommandRequest{call.name, std::move(call.payload), call.label, reply}))
      reply.reject("Command " + call.name + " not found");
  } catch (const std::exception& e) {
    reply.reject("Command " + call.name + " failed: " + e.what());
  }
}

void WebHost::run_host_command(const Call& call, const Reply& reply) {
  const std::string& name = call.name;
  if (!allows_ || !allows_(name, call.label)) {
    reply.reject(not_allowed(name));
    return;
  }
  static const json no_args = json::object();
  const auto* value = std::get_if<json>(&call.payload);
  const json& args = value && value->is_object() ? *value : no_args;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto need = [&](const char* key) {
    auto found = text(key);
    if (!found) reply.reject(arg_error(name, key));
    return found;
  };
  auto payload_of = [&] { return args.contains("payload") ? args["payload"] : json(); };
  auto state = windows_.state(call.label);

  if (name == "app.name") reply.resolve(app_.name);
  else if (name == "app.version") reply.resolve(app_.version);
  else if (name == "app.identifier") reply.resolve(app_.identifier);
  else if (name == "event.listen" || name == "event.unlisten") {
    if (auto event = need("event")) {
      if (name == "event.listen") instances_->listen(call.instance, *event);
      else instances_->unlisten(call.instance, *event);
      reply.resolve(nullptr);
    }
  } else if (name == "event.emit") {
    if (auto event = need("event")) {
      for (const auto& [label, token] : tokens_) instances_->send_event(label, *event, payload_of());
      reply.resolve(nullptr);
    }
  } else if (name == "event.emit_to") {
    auto target = need("target");
    auto event = target ? need("event") : std::nullopt;
    if (target && event) {
      instances_->send_event(*target, *event, payload_of());
      reply.resolve(nullptr);
    }
  } else if (name.rfind("window.", 0) == 0 && !state) {
    reply.reject("Window " + call.label + " not found");
  } else if (name == "window.show" || name == "window.hide" || name == "window.toggle_maximize") {
    if (name == "window.show") windows_.show(call.label);
    else if (name == "window.hide") windows_.hide(call.label);
    else windows_.toggle_maximize(call.label);
    reply.resolve(nullptr);
  } else if (name == "window.is_visible") reply.resolve(state->visible);
  else if (name == "window.is_focused") reply.resolve(state->focused);
  else if (name == "window.is_minimized") reply.resolve(state->minimised);
  else if (name == "window.is_maximized") reply.resolve(state->maximised);
  else if (name == "window.inner_size") reply.resolve({{"width", state->width}, {"height", state->height}});
  else if (name == "window.outer_position") reply.resolve({{"x", state->x}, {"y", state->y}});
  else if (name == "window.scale_factor") reply.resolve(windows_.monitor().scale);
  else if (name == "window.title") reply.resolve(state->title);
  else if (name == "notification.is_permission_granted") reply.resolve(true);
  else if (name == "notification.request_permission") reply.resolve("granted");
  else if (name == "notification.notify") {
    notify({text("title").value_or(""), text("body").value_or("")});
    reply.resolve(nullptr);
  } else reply.reject("Command " + name + " not found");
}

int WebHost::run() {
  loop_.run();
  return exit_code_;
}

void WebHost::exit(int code) {
  boost::asio::post(loop_, [this, code] {
    windows_.hide_all();
    tray_.remove();
    exit_code_ = code;
    loop_work_.reset();
    loop_.stop();
  });
}

void WebHost::post(std::function<void()> work) { boost::asio::post(loop_, std::move(work)); }

void WebHost::spawn_task(std::function<void()> work) {
  // A task that throws ends alone: the replies it holds are dropped, which answers their calls, and
  // the pool's thread lives on instead of taking the process down.
  boost::asio::post(tasks_, [work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "a task failed\n");
    }
  });
}

std::optional<int> WebHost::run_on_loop(std::function<int()> work) {
  auto done = std::make_shared<std::promise<int>>();
  auto finished = done->get_future();
  boost::asio::post(loop_, [work = std::move(work), done] { done->set_value(work()); });
  if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return finished.get();
}

void WebHost::set_command_handler(CommandHandler handler) {
  std::lock_guard guard(lock_);
  command_handler_ = std::move(handler);
}

bool WebHost::send_event(std::string_view window, std::string_view event, const json& payload) {
  return instances_->send_event(window, event, payload);
}

void WebHost::on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler) {
  std::lock_guard guard(lock_);
  window_handlers_[std::string(label)].push_back(std::move(handler));
}

void WebHost::on_tray_menu_event(std::function<void(const std::string& id)> handler) {
  std::lock_guard guard(lock_);
  tray_handler_ = std::move(handler);
}

void WebHost::notify(Notification notification) {
  std::lock_guard guard(lock_);
  notifications_.push_back(std::move(notification));
}

std::vector<Notification> WebHost::notifications() const {
  std::lock_guard guard(lock_);
  return notifications_;
}

void WebHost::request_close(const std::string& label) {
  std::vector<std::function<void(WindowEvent&)>> handlers;
  {
    std::lock_guard guard(lock_);
    if (auto it = window_handlers_.find(label); it != window_handlers_.end()) handlers = it->second;
  }
  WindowEvent event{WindowEvent::Kind::close_requested, false};
  for (auto& handler : handlers) handler(event);
  if (!event.prevent) windows_.destroy(label);
}

bool WebHost::click_tray_item(const std::string& id) {
  if (!tray_.clickable(id)) return false;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard guard(lock_);
    handler = tray_handler_;
  }
  if (handler) handler(id);
  return true;
}

}  // namespace quintava::platform
