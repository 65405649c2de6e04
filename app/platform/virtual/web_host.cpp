#include "platform/virtual/web_host.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <future>

#include "base/json_reader.h"
#include "base/random.h"
#include "platform/platform.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/consent_store.h"
#include "platform/virtual/control_surface.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/host_file.h"
#include "platform/virtual/page_bar.h"
#include "platform/virtual/page_script.h"

namespace quintava::platform {
namespace {

using nlohmann::json;

// How long a call that came out of order is held for the missing one before it; see arm_gap_timer.
constexpr auto gap_wait = std::chrono::seconds(1);

// Turns 32 random bytes into 64 hex digits, high half first, so the byte 0xAF becomes "af". When
// the generator fails there is no weaker fallback: the caller gets nothing and start gives up.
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

// A response whose body is `text` as a JSON string (bytes that are not UTF-8 read as U+FFFD).
http::Response text_response(int status, const std::string& text) {
  // Without the replace handler dump would throw on such bytes, and the text may quote a command
  // name taken straight from the request path.
  return http::json_response(status, json(text).dump(-1, ' ', false, json::error_handler_t::replace));
}

http::Route refuse(int status, const std::string& text) { return http::Route::answer(text_response(status, text)); }

// Whether Accept-Encoding names "br" with a weight above zero.
bool accepts_brotli(const http::Request& request) {
  // Walks the comma-separated list and decides at the first "br" item. For "gzip, br;q=0.5" it
  // skips "gzip", strips the blanks from the next item and reads the weight 0.5, so the result is
  // true; "br;q=0" gives false.
  auto header = request.header("Accept-Encoding");
  std::size_t at = 0;
  while (at < header.size()) {
    auto end = std::min(header.find(',', at), header.size());
    std::string item = header.substr(at, end - at);
    item.erase(std::remove_if(item.begin(), item.end(), [](char c) { return c == ' ' || c == '\t'; }), item.end());
    // Moved on before the tests below, so that the continue cannot loop on the same item.
    at = end + 1;
    auto semicolon = item.find(';');
    if (item.substr(0, semicolon) != "br") continue;
    if (semicolon == std::string::npos) return true;
    auto weight = item.substr(semicolon + 1);
    // A parameter that is not a "q=" weight counts as acceptance.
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
  // "main a-1 7" gives the label "main", the instance "a-1" and the number 7. The outputs may
  // already be written when the result is false, so callers must not use them then.
  auto first = text.find(' ');
  auto second = first == std::string::npos ? first : text.find(' ', first + 1);
  if (second == std::string::npos) return false;
  label = text.substr(0, first);
  instance = text.substr(first + 1, second - first - 1);
  auto digits = std::string_view(text).substr(second + 1);
  // The number must fill the rest of the text: a sign, a further space, trailing letters or an
  // overflow all refuse the header. Numbers start at 1.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return ec == std::errc() && end == digits.data() + digits.size() && number > 0 && valid_instance(instance);
}

// The tag a call names of the large answer its page keeps; 0 (none) for anything but digits.
std::uint64_t kept_tag(const std::string& text) {
  std::uint64_t tag = 0;
  // "12x" parses as 12 but stops before the end, so it yields 0 just as an overflowing number
  // does.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), tag);
  return ec == std::errc() && end == text.data() + text.size() ? tag : 0;
}

// One page instance's event stream, fed from its outbox.
class PageStream : public http::StreamSource {
 public:
  // Holds the instances by shared pointer, so the stream can still report to them after the host
  // has let go. The generation tells this stream from another one opened for the same instance.
  PageStream(std::shared_ptr<PageInstances> pages, std::string instance, std::uint64_t generation)
      : pages_(std::move(pages)), instance_(std::move(instance)), generation_(generation) {}
  void start(std::function<void()> wake) override { pages_->attach(instance_, generation_, std::move(wake)); }
  std::optional<std::string> take() override { return pages_->take(instance_, generation_); }
  void put_back(std::string text) override { pages_->put_back(instance_, std::move(text)); }
  void closed() override { pages_->close_stream(instance_, generation_); }

 private:
  std::shared_ptr<PageInstances> pages_;
  std::string instance_;
  std::uint64_t generation_;
};

}  // namespace

std::variant<std::shared_ptr<PageHost>, std::string> start_virtual_page_host(PageHostSetup setup,
                                                                             const std::string& data_dir) {
  // Each cast gives null when the current service is not the virtual one. The key_code is copied
  // here because setup is moved away below.
  ControlTargets targets{machine_desktop(), std::dynamic_pointer_cast<virt::VirtualAudioSystem>(current().audio),
                         setup.key_code, std::dynamic_pointer_cast<VirtualConsentStore>(current().microphone_users)};
  // Taken before setup is moved into start; null when the setup has no bar or one of another kind.
  auto bar = std::dynamic_pointer_cast<virt::PageBar>(setup.recording_bar);
  auto started = WebHost::start(std::move(setup), data_dir, std::move(targets));
  if (auto* error = std::get_if<std::string>(&started)) return *error;
  auto host = std::shared_ptr<PageHost>(std::get<std::shared_ptr<WebHost>>(std::move(started)));
  if (bar) bar->attach(host);  // the bar's window is this host's
  return host;
}

std::variant<std::shared_ptr<WebHost>, std::string> WebHost::start(PageHostSetup setup,
                                                                   const std::string& data_dir,
                                                                   ControlTargets targets, http::Limits limits) {
  // Each window gets its own token, so the token of one window does not open the page or make the
  // calls of another.
  std::map<std::string, std::string, std::less<>> tokens;
  for (const auto& window : setup.windows) {
    auto token = new_token();
    if (!token) return std::string("the random generator failed");
    tokens[window.label] = *token;
  }
  auto control = new_token();
  if (!control) return std::string("the random generator failed");
  std::map<std::string, ServedPage, std::less<>> served;
  // Pages are prepared before listening: one that cannot be read fails the start before any port
  // is open.
  for (const auto& [path, stored] : setup.pages) {
    auto page = prepare_page(stored, page_script());
    if (!page) return "the embedded page " + path + " cannot be read";
    served.emplace(path, std::move(*page));
  }
  auto server = http::Server::listen(limits);
  if (!server) return std::string("cannot listen on 127.0.0.1");
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<WebHost> host(new WebHost(std::move(setup), std::move(tokens), *control, std::move(targets)));
  host->served_ = std::move(served);
  host->port_ = server->port();
  host->host_text_ = "127.0.0.1:" + std::to_string(host->port_);
  host->origin_text_ = "http://" + host->host_text_;
  host->server_ = std::move(server);
  // Requests may arrive as soon as serve is called, so everything route reads is set above. The
  // handler keeps a raw pointer because the host owns the server: a shared pointer would be a
  // cycle that keeps both alive.
  host->server_->serve([raw = host.get()](const http::Request& request) { return raw->route(request); });

  // Written last, when the port is known and the server answers. If writing fails, the host goes
  // out of scope here and its destructor stops the server again.
  json file = {{"port", host->port_}, {"control", host->control_token_}, {"pages", json::object()}};
  for (const auto& [label, token] : host->tokens_) file["pages"][label] = host->page_address(label);
  if (auto error = write_host_file(data_dir, file)) return *error;
  return host;
}

// control_routes receives the host while it is still being built: by declaration order the port,
// address texts and server come after control_, so they must not be used during that call. The
// work guard keeps run from returning while the loop has nothing to do.
WebHost::WebHost(PageHostSetup setup, std::map<std::string, std::string, std::less<>> tokens,
                 std::string control_token, ControlTargets targets)
    : tokens_(std::move(tokens)),
      control_token_(std::move(control_token)),
      app_(std::move(setup.app)),
      allows_(std::move(setup.allows)),
      call_body_limits_(std::move(setup.call_body_limits)),
      windows_(setup.windows, Monitor{}, setup.default_icon),
      loop_work_(boost::asio::make_work_guard(loop_)),
      control_(control_routes(*this, std::move(targets))) {
  // One path maps to one window: if two windows name the same page, the later one takes the path,
  // and page_address finds nothing for the earlier.
  for (const auto& window : setup.windows) pages_["/" + window.page] = window.label;
}

// The server stops while the members its handler reaches through the raw pointer still exist. The
// tasks are joined before the loop is stopped, so a task that still posts work finds a live loop.
WebHost::~WebHost() {
  instances_->stop();
  if (server_) server_->stop();
  tasks_.join();
  loop_work_.reset();
  loop_.stop();
}

// Gives origin, path and token as one address, or an empty text when the label has no token or no
// page.
std::string WebHost::page_address(std::string_view label) const {
  auto token = tokens_.find(label);
  if (token == tokens_.end()) return "";
  for (const auto& [path, page_label] : pages_)
    if (page_label == label) return origin_text_ + path + "?token=" + token->second;
  return "";
}

bool WebHost::trusted(const http::Request& request, bool origin_required) const {
  if (request.header_count("Host") != 1 || request.header("Host") != host_text_) return false;
  auto origins = request.header_count("Origin");
  // Browsers send no Origin when they simply open a page, so page loads may lack it; calls are
  // POST requests, with which browsers do send it.
  if (origins == 0) return !origin_required;
  return origins == 1 && request.header("Origin") == origin_text_;
}

bool WebHost::token_matches(std::string_view label, std::string_view token) const {
  auto expected = tokens_.find(label);
  // The sizes are compared first because CRYPTO_memcmp reads token.size() bytes from both sides.
  // Its running time does not depend on where the texts differ, so it does not tell how much of a
  // guess was right.
  return expected != tokens_.end() && token.size() == expected->second.size() &&
         CRYPTO_memcmp(token.data(), expected->second.data(), token.size()) == 0;
}

http::Route WebHost::route(const http::Request& request) {
  const std::string& path = request.path;
  // Cross-origin preflights are refused: the host sends no CORS headers at all.
  if (request.method == "OPTIONS") return http::Route::answer({403, {}, ""});
  // The control prefix is tested first, so such a path never falls through to the page routes; it
  // has its own authorisation in place of a window token.
  if (path.rfind("/__control/", 0) == 0) {
    if (!control_authorised(*this, request)) return refuse(403, "Not allowed");
    return http::Route::read(
        control_body_limit, [this](http::Request& authorised) { return control_.answer(authorised); }, true);
  }
  if (path == "/__host/events" && request.method == "GET") return open_stream(request);
  // The prefix is 12 characters long, so a longer path means that a command name follows it.
  if (path.rfind("/__host/ipc/", 0) == 0 && path.size() > 12 && request.method == "POST") return take_call(request);
  if (request.method == "GET") return serve_page(request);
  return http::Route::answer({404, {}, ""});
}

http::Route WebHost::serve_page(const http::Request& request) const {
  auto label = pages_.find(request.path);
  auto page = served_.find(request.path);
  // An unknown path, a foreign origin and a wrong token all get the same empty 404, so the answer
  // does not tell which check failed.
  if (label == pages_.end() || page == served_.end() || !trusted(request, false) ||
      !token_matches(label->second, request.param("token")))
    return http::Route::answer({404, {}, ""});
  const ServedPage& served = page->second;
  http::Response response{200, {{"Content-Type", served.mime_type}, {"Cache-Control", "no-store"}}, ""};
  if (!served.policy.empty()) response.headers.emplace_back("Content-Security-Policy", served.policy);
  // Both forms of the page were made ready at start, so this only chooses between them.
  if (accepts_brotli(request)) {
    response.headers.emplace_back("Content-Encoding", "br");
    response.body = served.brotli;
  } else {
    response.body = served.plain;
  }
  return http::Route::answer(std::move(response));
}

// The label, instance and token come from the query because a browser's EventSource cannot set
// request headers.
http::Route WebHost::open_stream(const http::Request& request) {
  auto label = request.param("label");
  auto instance = request.param("instance");
  std::optional<std::uint64_t> generation;
  if (trusted(request, false) && valid_instance(instance) && token_matches(label, request.param("token")))
    generation = instances_->open_stream(label, instance);
  if (!generation) return refuse(403, "Not allowed");
  // The stream carries the generation it was opened with, which its attach, take and close calls
  // pass along.
  return http::Route::open(std::make_shared<PageStream>(instances_, instance, *generation));
}

// Everything about a call but its payload is decided here, before its body is read: a call that is
// refused now is answered without it.
http::Route WebHost::take_call(const http::Request& request) {
  Call call;
  call.name = request.path.substr(12);
  // A call refused here gets no place in any order, since neither its window nor its number has
  // been established yet.
  if (!trusted(request, true) ||
      !parse_call_header(request.header("X-Quintava-Call"), call.label, call.instance, call.number) ||
      !token_matches(call.label, request.header("X-Quintava-Token")))
    return refuse(403, not_allowed(call.name));
  call.kept = kept_tag(request.header("X-Quintava-Kept"));

  // From here on the call has its place in its page's order: a call that goes no further does
  // nothing in its turn, so the page's later calls do not wait for it.
  auto skip = [this, call] { admit_call(call, [] {}); };
  if (!page_may_call(allows_, call.name, call.label)) {
    skip();
    return refuse(403, not_allowed(call.name));
  }
  // Checked before the body is read, so a page that is too far behind does not make the host take
  // in more payloads.
  if (instances_->backlogged(call.instance)) {
    skip();
    return refuse(503, "Command " + call.name + " could not be queued");
  }
  auto type = request.header("Content-Type");
  // Only the start is compared, so "application/json; charset=utf-8" passes too.
  if (type.rfind("application/json", 0) != 0 && type.rfind("application/octet-stream", 0) != 0) {
    skip();
    return refuse(400, "Command " + call.name + " has an unreadable payload");
  }
  const std::size_t body_limit = call_body_limit_of(call_body_limits_, call.name);
  auto route = http::Route::read(body_limit, [this, call, type](http::Request& read) mutable {
    return finish_call(std::move(call), type, read.body);
  });
  // A body that could not be taken never reaches finish_call, so the call's turn has to be given
  // up here.
  route.body_failed = [skip, name = call.name, body_limit](bool) {
    skip();
    return text_response(413, "Command " + name + " has a payload over " + std::to_string(body_limit) + " bytes");
  };
  return route;
}

http::Response WebHost::finish_call(Call call, const std::string& type, const std::string& body) {
  quintava::json::Fault unreadable;
  if (type.rfind("application/json", 0) == 0) {
    nlohmann::json value;
    unreadable = quintava::json::parse_value(body, value);
    // The payload is set only after a clean parse; otherwise the fault is kept and reported once
    // the call has its place.
    if (!unreadable) call.payload = std::move(value);
  } else {
    call.payload = std::vector<std::uint8_t>(body.begin(), body.end());
  }
  // A copy without the payload, made before call is moved into the work below; admit_call and the
  // error texts use it from then on.
  const Call place{call.label, call.instance, call.number, call.name, {}, call.kept};
  const std::string& name = place.name;
  // An unreadable call still takes its turn (doing nothing), so the page's later calls do not wait
  // for it. The payload is handed on, never copied: it may be the whole settings record.
  CallOrder::Call work = [] {};
  if (!unreadable)
    work = [this, owned = std::make_shared<Call>(std::move(call))] {
      // The work only posts: the command itself runs on the event-loop thread, not on the thread
      // that admits or releases the call.
      boost::asio::post(loop_, [this, owned] { dispatch(std::move(*owned)); });
    };
  auto admitted = admit_call(place, std::move(work));
  if (!admitted) return text_response(403, not_allowed(name));
  if (unreadable) return text_response(400, "Command " + name + " has an unreadable payload: " + *unreadable);
  switch (*admitted) {
    case CallOrder::Admit::duplicate:
      return text_response(409, "Command " + name + " was sent twice");
    case CallOrder::Admit::full:
      return text_response(503, "Command " + name + " could not be queued");
    // A held call counts as accepted too: it runs when the missing one arrives or the gap is given
    // up.
    case CallOrder::Admit::held:
    case CallOrder::Admit::released:
      break;
  }
  // 202 says only that the call was accepted; its result comes later over the page's event stream.
  return {202, {}, ""};
}

std::optional<CallOrder::Admit> WebHost::admit_call(const Call& call, CallOrder::Call work) {
  // Filled in by admit when the call is held. If call 3 arrives after call 1, it is held with 2
  // awaited, and the timer later skips 2 should it still be missing.
  std::uint64_t awaited = 0;
  auto admitted = instances_->admit(call.label, call.instance, call.number, std::move(work), awaited);
  if (admitted == CallOrder::Admit::held) arm_gap_timer(call.instance, awaited);
  return admitted;
}

// Gives up on the missing call `awaited` after a while; does nothing when it has come meanwhile.
void WebHost::arm_gap_timer(const std::string& instance, std::uint64_t awaited) {
  auto timer = std::make_shared<boost::asio::steady_timer>(loop_, gap_wait);
  // The handler holds the timer itself, since destroying it on return would cancel the wait. It
  // holds the instances rather than the host, so it needs no live host.
  timer->async_wait([pages = instances_, timer, instance, awaited](const std::error_code& ec) {
    if (!ec) pages->skip_gap(instance, awaited);
  });
}

class WebHost::CommandTarget final : public PageCommandTarget {
 public:
  // Keeps references only, so it must not outlive the call in dispatch, on whose stack that call
  // lives.
  CommandTarget(WebHost& host, const Call& call) : host_(host), call_(call) {}
  const AppInfo& app() const override { return host_.app_; }
  // Events go to the calling page instance alone: another page of the same window listens for itself.
  void listen(const std::string& event, bool on) override {
    if (on) host_.instances_->listen(call_.instance, event);
    else host_.instances_->unlisten(call_.instance, event);
  }
  void emit(const std::string& event, const json& payload) override {
    // Goes through the tokens, which cover every configured window, including those not created at
    // the start or destroyed since.
    for (const auto& [label, token] : host_.tokens_) host_.instances_->send_event(label, event, payload);
  }
  void emit_to(const std::string& window, const std::string& event, const json& payload) override {
    host_.instances_->send_event(window, event, payload);
  }
  std::optional<WindowState> window() const override { return host_.windows_.state(call_.label); }
  // The results are dropped: an action on a window that no longer exists is not reported to the
  // page.
  void act(WindowAction action) override {
    switch (action) {
      case WindowAction::show:
        host_.windows_.show(call_.label);
        break;
      case WindowAction::hide:
        host_.windows_.hide(call_.label);
        break;
      case WindowAction::toggle_maximize:
        host_.windows_.toggle_maximize(call_.label);
        break;
    }
  }
  double scale_factor() const override { return host_.windows_.monitor().scale; }
  void notify(Notification notification) override { host_.notify(std::move(notification)); }

 private:
  WebHost& host_;
  const Call& call_;
};

void WebHost::dispatch(Call call) {
  // Both callbacks copy what they need and share the instances, so a command may answer after
  // dispatch has returned. One takes a JSON value, the other a text that is already serialized.
  Reply reply(
      call.name,
      [pages = instances_, instance = call.instance, number = call.number, name = call.name, kept = call.kept](
          bool ok, const json& value) { pages->answer(instance, number, name, kept, ok, value); },
      [pages = instances_, instance = call.instance, number = call.number, name = call.name,
       kept = call.kept](std::string text) { pages->answer_serialized(instance, number, name, kept, std::move(text)); });
  CommandTarget target(*this, call);
  // Only the payload is moved out of call; the label and instance must stay intact because target
  // still reads them.
  run_page_call(CommandRequest{call.name, std::move(call.payload), call.label, std::move(reply)},
                handlers_.command_handler(), target);
}

// Blocks until exit stops the loop; the code is written on the loop before that, so it is ready to
// read here.
int WebHost::run() {
  loop_.run();
  return exit_code_;
}

void WebHost::exit(int code) {
  // Posted, so it runs after work that was queued earlier. Work still queued when the loop stops
  // is not run by this run.
  boost::asio::post(loop_, [this, code] {
    windows_.hide_all();
    tray_.remove();
    exit_code_ = code;
    loop_work_.reset();
    loop_.stop();
  });
}

void WebHost::post(std::function<void()> work) { boost::asio::post(loop_, std::move(work)); }

void WebHost::spawn_task(std::function<void()> work) { tasks_.spawn(std::move(work)); }

std::optional<int> WebHost::run_on_loop(std::function<int()> work) {
  // Shared with the posted work, which may run after the wait has timed out and this function has
  // returned. Calling this from the loop thread would block the very loop it waits for, and end in
  // the timeout.
  auto done = std::make_shared<std::promise<int>>();
  auto finished = done->get_future();
  boost::asio::post(loop_, [work = std::move(work), done] { done->set_value(work()); });
  if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return finished.get();
}

void WebHost::set_command_handler(CommandHandler handler) { handlers_.set_command_handler(std::move(handler)); }

bool WebHost::send_event(std::string_view window, std::string_view event, const json& payload) {
  return instances_->send_event(window, event, payload);
}

bool WebHost::send_serialized_event(std::string_view window, std::string_view event, std::string_view payload) {
  return instances_->send_serialized_event(window, event, payload);
}

void WebHost::on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler) {
  handlers_.on_window_event(label, std::move(handler));
}

void WebHost::on_tray_menu_event(std::function<void(const std::string& id)> handler) {
  handlers_.on_tray_menu_event(std::move(handler));
}

void WebHost::notify(Notification notification) {
  // The lock lets commands on the loop add notifications while other threads read them;
  // notifications returns a copy for the same reason.
  std::lock_guard guard(lock_);
  notifications_.push_back(std::move(notification));
}

std::vector<Notification> WebHost::notifications() const {
  std::lock_guard guard(lock_);
  return notifications_;
}

void WebHost::request_close(const std::string& label) {
  // The handlers run first, while the window still exists, and can keep it open.
  if (!handlers_.close_prevented(label)) windows_.destroy(label);
}

bool WebHost::click_tray_item(const std::string& id) {
  // A missing or disabled item stops here, so its handler does not run.
  if (!tray_.clickable(id)) return false;
  handlers_.tray_item_chosen(id);
  return true;
}

}  // namespace quintava::platform
