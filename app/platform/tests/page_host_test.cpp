#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "pages/config.h"
#include "pages/events.h"
#include "platform/page_document.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/call_order.h"
#include "platform/virtual/consent_store.h"
#include "platform/virtual/desktop.h"
#include "platform/virtual/manual_clock.h"
#include "platform/virtual/page_script.h"
#include "platform/virtual/web_host.h"
#include "testing/raw_client.h"
#include "testing/test_microphone.h"

namespace quintava::platform {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The key names the control surface is given here: the two keys the tests press by name.
std::optional<std::uint16_t> key_code(std::string_view name) {
  if (name == "ControlLeft") return 0xA2;
  if (name == "MetaLeft") return 0x5B;
  return std::nullopt;
}

TEST(PageHostCallOrder, ReleasesCallsInTheirNumbersOrder) {
  struct Case {
    std::vector<std::uint64_t> arrivals;
    std::vector<std::uint64_t> released;
  };
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}},
      {{3, 1, 2}, {1, 2, 3}},
      {{2, 3, 1, 4}, {1, 2, 3, 4}},
      {{2, 4, 3}, {}},  // 1 never came: everything waits
  };
  for (const auto& c : cases) {
    CallOrder order;
    std::vector<std::uint64_t> ran;
    for (auto n : c.arrivals) {
      std::vector<CallOrder::Call> due;
      order.admit(n, [&ran, n] { ran.push_back(n); }, due);
      for (auto& call : due) call();
    }
    EXPECT_EQ(ran, c.released);
  }
}

TEST(PageHostCallOrder, RefusesRepeatsAndSkipsAGapWhenAsked) {
  CallOrder order;
  std::vector<int> ran;
  std::vector<CallOrder::Call> due;
  EXPECT_EQ(order.admit(1, [&] { ran.push_back(1); }, due), CallOrder::Admit::released);
  EXPECT_EQ(order.admit(1, [] {}, due), CallOrder::Admit::duplicate);
  EXPECT_EQ(order.admit(4, [&] { ran.push_back(4); }, due), CallOrder::Admit::held);
  EXPECT_EQ(order.admit(4, [] {}, due), CallOrder::Admit::duplicate);
  EXPECT_EQ(order.admit(3, [&] { ran.push_back(3); }, due), CallOrder::Admit::held);
  EXPECT_TRUE(order.waiting());
  order.skip_gap(1, due);  // a late give-up on a number that has come: the newer gap still waits
  EXPECT_TRUE(order.waiting());
  EXPECT_EQ(due.size(), 1u);  // only call 1
  EXPECT_EQ(order.awaited(), 2u);
  order.skip_gap(2, due);
  EXPECT_FALSE(order.waiting());
  EXPECT_EQ(order.admit(2, [] {}, due), CallOrder::Admit::duplicate);  // given up on: stays refused
  EXPECT_EQ(order.admit(5, [&] { ran.push_back(5); }, due), CallOrder::Admit::released);
  for (auto& call : due) call();
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4, 5}));
}

TEST(PageHostReply, AnswersExactlyOnce) {
  std::vector<std::pair<bool, json>> sent;
  {
    Reply reply("cmd", [&](bool ok, const json& value) { sent.emplace_back(ok, value); });
    Reply copy = reply;
    EXPECT_TRUE(copy.resolve(1));
    EXPECT_FALSE(reply.resolve(2));
    EXPECT_FALSE(reply.reject("late"));
    EXPECT_TRUE(reply.answered());
  }
  { Reply dropped("quiet", [&](bool ok, const json& value) { sent.emplace_back(ok, value); }); }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::make_pair(true, json(1)));
  EXPECT_EQ(sent[1], std::make_pair(false, json("Command quiet was dropped without an answer")));
}

// Reads the server-sent events of one page instance.
class EventStream {
 public:
  EventStream(int port, const std::string& label, const std::string& token, const std::string& instance)
      : thread_([=, this] {
          httplib::Client client("127.0.0.1", port);
          client.set_read_timeout(30, 0);
          client.Get("/__host/events?label=" + label + "&token=" + token + "&instance=" + instance,
                     [this](const char* data, std::size_t length) {
                       std::lock_guard guard(lock_);
                       text_.append(data, length);
                       // Only the new text (and the byte before it) can complete a message.
                       auto from = text_.size() - length;
                       bool parsed = false;
                       for (auto end = text_.find("\n\n", from > 0 ? from - 1 : 0); end != std::string::npos;
                            end = text_.find("\n\n")) {
                         parse(text_.substr(0, end));
                         text_.erase(0, end + 2);
                         parsed = true;
                       }
                       if (parsed) changed_.notify_all();
                       return !stopping_;
                     });
        }) {}
  ~EventStream() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    thread_.join();
  }
  // Waits until `count` messages of `type` arrived (or `limit` passed); answers them. The limit
  // only bounds a failing test, so it is ample for a busy machine.
  std::vector<json> wait(const std::string& type, std::size_t count, std::chrono::milliseconds limit = 60s) {
    std::unique_lock guard(lock_);
    // Counted, not copied: a waiting answer may be megabytes long.
    changed_.wait_for(guard, limit, [&] {
      return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                    [&](const Message& m) { return m.type == type; })) >= count;
    });
    return of(type);
  }
  // The data lines of the messages of `type` that arrived so far, as written.
  std::vector<std::string> texts(const std::string& type) {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    for (const auto& message : messages_)
      if (message.type == type) out.push_back(message.text);
    return out;
  }
  bool opened() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 60s, [&] { return open_; });
  }

 private:
  // A message: "event: TYPE", then data lines. A reply's first data line is {id, ok, ...} and its
  // second the value, or, for a value the page keeps, a reference to its tag ("same"): the message
  // is read as {id, ok, value} either way.
  void parse(const std::string& block) {
    open_ = true;
    if (block.rfind("event: ", 0) != 0) return;
    auto newline = block.find('\n');
    auto type = block.substr(7, newline - 7);
    auto text = block.substr(newline + 7);
    if (type != "reply") return messages_.push_back({type, json::parse(text), text});
    auto second = text.find("\ndata: ");
    json data = json::parse(text.substr(0, second));
    std::string value = second == std::string::npos ? "" : text.substr(second + 7);
    if (data.contains("same")) value = kept_.at(data["same"].get<std::uint64_t>());
    if (data.contains("keep")) kept_[data["keep"].get<std::uint64_t>()] = value;
    data["value"] = json::parse(value);
    messages_.push_back({type, std::move(data), text});
  }
  std::vector<json> of(const std::string& type) const {
    std::vector<json> out;
    for (const auto& message : messages_)
      if (message.type == type) out.push_back(message.data);
    return out;
  }
  struct Message {
    std::string type;
    json data;
    std::string text;
  };
  std::mutex lock_;
  std::condition_variable changed_;
  std::string text_;
  std::vector<Message> messages_;
  std::map<std::uint64_t, std::string> kept_;  // what the page keeps: tag -> value text
  bool open_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

class PageHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("page-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    desktop_ = std::make_shared<VirtualDesktop>(std::make_shared<ManualClock>());
    audio_ = std::make_shared<virt::VirtualAudioSystem>();
    microphone_ = testing::add_test_microphone(*audio_, "Test microphone");
    auto started = WebHost::start(page_host_setup(build_app_context(embedded_pages())), dir_.string(),
                                  {desktop_, audio_, key_code, consent_});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WebHost>>(started)) << std::get<std::string>(started);
    host_ = std::get<std::shared_ptr<WebHost>>(started);
    send_events_to(host_);
    loop_ = std::thread([this] {
      loop_id_ = std::this_thread::get_id();
      exit_code_ = host_->run();
    });
    loop_caught_up();
  }
  void TearDown() override {
    if (host_) host_->exit(0);
    if (loop_.joinable()) loop_.join();
    host_.reset();  // ends the event streams
    streams_.clear();
    std::filesystem::remove_all(dir_);
  }

  // Waits until the event loop has run all that was posted to it before. Unlike run_on_loop, it
  // has no short limit: a busy machine may hold the loop back for seconds.
  void loop_caught_up() {
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    host_->post([done] { done->set_value(); });
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the event loop is stuck";
  }

  std::string token(const std::string& label) {
    auto address = host_->page_address(label);
    return address.substr(address.find("token=") + 6);
  }
  EventStream& stream(const std::string& label, const std::string& instance) {
    streams_.push_back(std::make_unique<EventStream>(host_->port(), label, token(label), instance));
    EXPECT_TRUE(streams_.back()->opened());
    return *streams_.back();
  }
  httplib::Result call(const std::string& label, const std::string& instance, std::uint64_t number,
                       const std::string& name, const std::string& body = "{}",
                       const std::string& type = "application/json", std::string with_token = "",
                       std::uint64_t kept = 0) {
    httplib::Client client("127.0.0.1", host_->port());
    httplib::Headers headers = {
        {"Origin", "http://127.0.0.1:" + std::to_string(host_->port())},
        {"X-Quintava-Token", with_token.empty() ? token(label) : with_token},
        {"X-Quintava-Call", label + " " + instance + " " + std::to_string(number)},
        {"X-Quintava-Kept", std::to_string(kept)}};
    return client.Post("/__host/ipc/" + name, headers, body, type);
  }
  httplib::Result control(const std::string& method, const std::string& path, httplib::Headers extra = {},
                          const std::string& body = "") {
    httplib::Client client("127.0.0.1", host_->port());
    httplib::Headers headers = {{"Authorization", "Bearer " + host_->control_token()}};
    for (auto& h : extra) headers.insert(h);
    return method == "GET" ? client.Get("/__control/" + path, headers)
                           : client.Post("/__control/" + path, headers, body, "application/json");
  }
  // Installs a handler that records each call's name (and runs `also` with it).
  void record_calls(std::function<void(CommandRequest&)> also = {}) {
    host_->set_command_handler([this, also](CommandRequest request) {
      {
        std::lock_guard guard(lock_);
        seen_.push_back(request.name);
        on_loop_ = on_loop_ && std::this_thread::get_id() == loop_id_;
      }
      if (also) also(request);
      else request.reply.resolve(request.name);
      return true;
    });
  }
  std::vector<std::string> seen() {
    std::lock_guard guard(lock_);
    return seen_;
  }

  static inline int counter_ = 0;
  std::filesystem::path dir_;
  std::shared_ptr<VirtualDesktop> desktop_;
  std::shared_ptr<virt::VirtualAudioSystem> audio_;
  std::shared_ptr<virt::VirtualAudioDevice> microphone_;
  std::shared_ptr<VirtualConsentStore> consent_ = std::make_shared<VirtualConsentStore>();
  std::shared_ptr<WebHost> host_;
  std::thread loop_;
  std::thread::id loop_id_;
  int exit_code_ = -1;
  std::vector<std::unique_ptr<EventStream>> streams_;
  std::mutex lock_;
  std::vector<std::string> seen_;
  bool on_loop_ = true;
};

TEST_F(PageHostTest, CallsRunOnTheLoopInTheOrderThePageNumberedThem) {
  record_calls();
  auto& events = stream("settings", "page1");
  for (auto [number, name] : std::vector<std::pair<int, std::string>>{{3, "c3"}, {1, "c1"}, {4, "c4"}, {2, "c2"}})
    EXPECT_EQ(call("settings", "page1", number, name)->status, 202);
  EXPECT_EQ(call("settings", "page1", 2, "again")->status, 409);
  auto replies = events.wait("reply", 4);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(seen(), (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
  EXPECT_TRUE(on_loop_);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(replies[i], (json{{"id", i + 1}, {"ok", true}, {"value", "c" + std::to_string(i + 1)}}));
}

TEST_F(PageHostTest, TaskAnswersComeBackAsTheyFinish) {
  auto second_done = std::make_shared<std::promise<void>>();
  auto released = second_done->get_future().share();
  record_calls([&](CommandRequest& request) {
    host_->spawn_task([reply = request.reply, name = request.name, second_done, released] {
      if (name == "first") released.wait_for(10s);
      reply.resolve(name);
      if (name == "second") second_done->set_value();
    });
  });
  auto& events = stream("pill", "p");
  call("pill", "p", 1, "first");
  call("pill", "p", 2, "second");
  auto replies = events.wait("reply", 2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["value"], "second");
  EXPECT_EQ(replies[0]["id"], 2);
  EXPECT_EQ(replies[1]["value"], "first");
}

TEST_F(PageHostTest, EveryCallGetsExactlyOneAnswer) {
  record_calls([this](CommandRequest& request) {
    if (request.name == "twice") {
      request.reply.resolve(1);
      request.reply.reject("second answer");
    } else if (request.name == "throws") {
      throw std::runtime_error("boom");
    } else if (request.name == "silent") {
      request.reply = Reply();  // drops the handler's copy without answering
    } else if (request.name == "task-throws") {
      host_->spawn_task([reply = request.reply] { throw std::runtime_error("task boom"); });
    } else {
      request.reply.resolve(request.name);
    }
  });
  auto& events = stream("offer", "o");
  call("offer", "o", 1, "twice");
  call("offer", "o", 2, "throws");
  call("offer", "o", 3, "silent");
  call("offer", "o", 4, "task-throws");
  events.wait("reply", 4);  // the task's answer first, so the order below is fixed
  call("offer", "o", 5, "last");
  auto replies = events.wait("reply", 5);
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0], (json{{"id", 1}, {"ok", true}, {"value", 1}}));
  EXPECT_EQ(replies[1], (json{{"id", 2}, {"ok", false}, {"value", "Command throws failed: boom"}}));
  EXPECT_EQ(replies[2], (json{{"id", 3}, {"ok", false}, {"value", "Command silent was dropped without an answer"}}));
  EXPECT_EQ(replies[3],
            (json{{"id", 4}, {"ok", false}, {"value", "Command task-throws was dropped without an answer"}}));
  EXPECT_EQ(replies[4]["id"], 5);
}

TEST_F(PageHostTest, PayloadsArriveAsJsonOrRawBytes) {
  std::vector<Payload> payloads;
  record_calls([&](CommandRequest& request) {
    payloads.push_back(request.payload);
    request.reply.resolve(nullptr);
  });
  auto& events = stream("settings", "s");
  const std::string bytes("\x00\x01\xff{", 4);
  EXPECT_EQ(call("settings", "s", 1, "raw", bytes, "application/octet-stream")->status, 202);
  EXPECT_EQ(call("settings", "s", 2, "obj", R"({"a":[1,"x"]})")->status, 202);
  EXPECT_EQ(call("settings", "s", 3, "bad", "{not json")->status, 400);
  EXPECT_EQ(call("settings", "s", 3, "plain", "hi", "text/plain")->status, 400);
  auto big = call("settings", "s", 4, "big", "[" + std::string(WebHost::call_body_limit, ' ') + "]");
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(json::parse(big->body), "Command big has a payload over 1048576 bytes");
  // The unreadable and the oversized call took their turns: the next one runs at once, not after
  // the wait for a missing call (it is on the loop before its acceptance is answered).
  EXPECT_EQ(call("settings", "s", 5, "next")->status, 202);
  loop_caught_up();
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(events.wait("reply", 3).size(), 3u);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(payloads[0]), (std::vector<std::uint8_t>{0, 1, 255, '{'}));
  EXPECT_EQ(std::get<json>(payloads[1]), json::parse(R"({"a":[1,"x"]})"));
}

// Requests as a hostile local page or process would forge them. Each announces a body of 1 GiB and
// sends none of it: every one is answered (and its connection ended) from its header alone.
TEST_F(PageHostTest, ForgedRequestsAreRefusedFromTheirHeaderAlone) {
  record_calls();
  const std::string own = "127.0.0.1:" + std::to_string(host_->port());
  const std::string port = std::to_string(host_->port());
  const std::string origin = "Origin: http://" + own + "\r\n";
  auto forged = [](const std::string& start, const std::string& headers) {
    return start + " HTTP/1.1\r\n" + headers + "Content-Length: 1073741824\r\n\r\n";
  };
  auto call = [&](const std::string& headers, const std::string& name = "record") {
    return forged("POST /__host/ipc/" + name,
                  headers + "Content-Type: application/json\r\nX-Quintava-Call: pill forged 1\r\n");
  };
  const std::string pill = "X-Quintava-Token: " + token("pill") + "\r\n";
  const std::string host = "Host: " + own + "\r\n";
  const std::string bearer = "Authorization: Bearer " + host_->control_token() + "\r\n";
  const std::string refused = "\"Command record not allowed by ACL\"", not_allowed = "\"Not allowed\"";
  struct Forgery {
    std::string name, request;
    int status;
    std::string body;
  };
  const Forgery forgeries[] = {
      {"no token", call(host + origin), 403, refused},
      {"a wrong token", call(host + origin + "X-Quintava-Token: " + std::string(64, '0') + "\r\n"), 403, refused},
      {"another window's token", call(host + origin + "X-Quintava-Token: " + token("settings") + "\r\n"), 403, refused},
      {"Host localhost", call("Host: localhost:" + port + "\r\n" + origin + pill), 403, refused},
      {"Host in upper case", call("Host: LOCALHOST:" + port + "\r\n" + origin + pill), 403, refused},
      {"Host with a trailing dot", call("Host: 127.0.0.1.:" + port + "\r\n" + origin + pill), 403, refused},
      {"Host IPv6", call("Host: [::1]:" + port + "\r\n" + origin + pill), 403, refused},
      {"Host without the port", call("Host: 127.0.0.1\r\n" + origin + pill), 403, refused},
      {"a rebinding Host", call("Host: evil.example:" + port + "\r\n" + origin + pill), 403, refused},
      {"two Hosts", call(host + "Host: evil.example\r\n" + origin + pill), 403, refused},
      {"a folded Host", call("Host: evil.example\r\n " + own + "\r\n" + origin + pill), 403, refused},
      {"no Host", call(origin + pill), 403, refused},
      {"a foreign Origin", call(host + "Origin: http://evil.example\r\n" + pill), 403, refused},
      {"a null Origin", call(host + "Origin: null\r\n" + pill), 403, refused},
      {"no Origin", call(host + pill), 403, refused},
      {"two Origins", call(host + origin + "Origin: http://evil.example\r\n" + pill), 403, refused},
      {"a cross-site form", forged("POST /__host/ipc/record", host + "Origin: http://evil.example\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\n"), 403, refused},
      {"a preflight", forged("OPTIONS /__host/ipc/record", host + "Origin: http://evil.example\r\n"
                             "Access-Control-Request-Method: POST\r\n"), 403, ""},
      {"an absolute-form target", forged("POST http://" + own + "/__host/ipc/record", host + origin + pill), 400,
       "\"Bad request\""},
      {"a host command through encoded dots and slashes", call(host + origin + pill, "%2e%2e%2f__control%2fwindows"),
       403, "\"Command ../__control/windows not allowed by ACL\""},
      {"an overlong encoding", call(host + origin + pill, "%C0%AE"), 403, "\"Command \xEF\xBF\xBD\xEF\xBF\xBD not allowed by ACL\""},
      {"control without the bearer", forged("POST /__control/windows/pill/close", host), 403, not_allowed},
      {"control with a page token", forged("POST /__control/windows/pill/close",
                                           host + "Authorization: Bearer " + token("pill") + "\r\n"), 403, not_allowed},
      {"control under an encoded name", forged("POST /%5f_control/windows/pill/close", host), 403, not_allowed},
      {"control under a doubly encoded name", forged("POST /%255f_control/windows/pill/close", host + bearer), 404, ""},
      {"control with an encoded slash", forged("POST /__control%2fwindows%2fpill%2fclose", host), 403, not_allowed},
      {"control from a foreign Origin", forged("POST /__control/windows/pill/close", host + bearer +
                                               "Origin: http://evil.example\r\n"), 403, not_allowed},
      {"control through a rebinding Host", forged("POST /__control/windows/pill/close",
                                                  "Host: evil.example:" + port + "\r\n" + bearer), 403, not_allowed},
      {"events without a token", forged("GET /__host/events?label=pill&instance=a", host), 403, not_allowed},
      {"events with another window's token",
       forged("GET /__host/events?label=pill&instance=a&token=" + token("settings"), host), 403, not_allowed},
      {"a page with another window's token", forged("GET /pill.html?token=" + token("settings"), host), 404, ""},
      {"a page with a NUL after its name", forged("GET /pill.html%00?token=" + token("pill"), host), 404, ""},
  };
  for (const auto& f : forgeries) {
    SCOPED_TRACE(f.name);
    testing::RawClient client(host_->port());
    ASSERT_TRUE(client.send(f.request));
    ASSERT_TRUE(client.ended());
    const auto& answer = client.received();
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(f.status) + " ", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(std::min(answer.find("\r\n\r\n") + 4, answer.size())), f.body) << answer;
    EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << answer;
  }
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(host_->window("pill"));
}

TEST_F(PageHostTest, UnknownCommandsAndRefusedCalls) {
  host_->set_command_handler([this](CommandRequest request) {
    std::lock_guard guard(lock_);
    seen_.push_back(request.name);
    return request.name == "known" && request.reply.resolve(true);
  });
  auto& events = stream("pill", "p");
  auto refused = call("pill", "p", 1, "known", "{}", "application/json", token("settings"));
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(json::parse(refused->body), "Command known not allowed by ACL");
  call("pill", "p", 1, "known ");
  // Host commands outside the window's grants and names that are not UTF-8 are refused before
  // their payload is read; each still uses up its number, so the next call runs at once.
  struct Refused {
    std::uint64_t number;
    std::string name, shown;
  };
  for (const auto& [number, name, shown] :
       {Refused{2, "window.close", "window.close"}, Refused{3, "%FF", "\xEF\xBF\xBD"}}) {
    auto answer = call("pill", "p", number, name);
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(json::parse(answer->body), "Command " + shown + " not allowed by ACL");
  }
  call("pill", "p", 4, "known");
  loop_caught_up();  // call 4 ran at once, being on the loop before its acceptance
  EXPECT_EQ(seen(), (std::vector<std::string>{"known ", "known"}));
  auto replies = events.wait("reply", 2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["value"], "Command known  not found");
  EXPECT_EQ(replies[1]["value"], true);
}

// A large answer equal to the one the page keeps for its command (and names with the call) goes as a
// short reference to the kept text; an answer given as JSON text arrives as written (read first
// when it holds a line break). Small answers, other commands, a changed answer and a call that names
// no kept answer (or a stale one) get the answer whole.
TEST_F(PageHostTest, AnEqualLargeAnswerGoesAsAReferenceToTheKeptOne) {
  const std::string large = "[\"" + std::string(kept_answer_size, 'a') + "\"]";
  const std::string other = "[\"" + std::string(kept_answer_size, 'b') + "\"]";
  record_calls([&](CommandRequest& request) {
    const auto& args = std::get<json>(request.payload);
    if (request.name == "text") request.reply.resolve_serialized(args["text"].get<std::string>());
    else request.reply.resolve(json::parse(args["json"].get<std::string>()));
  });
  auto& events = stream("settings", "keeps");
  struct Step {
    std::string command, text;
    bool whole;           // sent whole, not as a reference
    bool names_kept = true;  // the call names the answer the page keeps (else none)
  };
  const Step steps[] = {
      {"text", large, true},   {"text", large, false}, {"json", large, true},  {"json", large, false},
      {"text", "[1]", true},   {"text", large, false}, {"text", other, true},  {"text", large, true},
      {"text", large, true, false}, {"text", "{\"a\":\n1}", true},
  };
  std::map<std::string, std::uint64_t> held;  // the page's: command -> tag of the answer it keeps
  std::uint64_t number = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(number);
    json args = {{step.command, step.text}};
    const std::uint64_t kept = step.names_kept ? held[step.command] : 0;
    EXPECT_EQ(call("settings", "keeps", ++number, step.command, args.dump(), "application/json", "", kept)->status, 202);
    auto replies = events.wait("reply", number);
    ASSERT_EQ(replies.size(), number);
    const auto& reply = replies.back();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["value"], json::parse(step.text));
    EXPECT_EQ(events.texts("reply").back().size() > kept_answer_size, step.whole && step.text.size() > 100);
    if (reply.contains("keep")) held[step.command] = reply["keep"].get<std::uint64_t>();
  }
}

TEST_F(PageHostTest, APageThatDoesNotTakeItsAnswersMayAskForNoMore) {
  const std::string large(PageInstances::max_backlog / 2, 'x');
  record_calls([&](CommandRequest& request) { request.reply.resolve(large); });
  // No stream is open for this page: the answers wait for one.
  EXPECT_EQ(call("settings", "quiet", 1, "big")->status, 202);
  EXPECT_EQ(call("settings", "quiet", 2, "big")->status, 202);
  loop_caught_up();  // both calls have run
  auto refused = call("settings", "quiet", 3, "more");
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(json::parse(refused->body), "Command more could not be queued");
  // Its stream takes every waiting answer; then the page may ask again, and the refused call used
  // up its number.
  auto& events = stream("settings", "quiet");
  EXPECT_EQ(events.wait("reply", 2).size(), 2u);
  EXPECT_EQ(call("settings", "quiet", 4, "again")->status, 202);
  auto replies = events.wait("reply", 3);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2]["id"], 4);
  EXPECT_EQ(seen(), (std::vector<std::string>{"big", "big", "again"}));
}

// The host goes away while every kind of request is under way; it ends each connection, and an
// answer that comes after it is gone goes nowhere.
TEST_F(PageHostTest, TheHostStopsWithRequestsUnderWay) {
  Reply kept;
  record_calls([&](CommandRequest& request) {
    if (request.name == "keep") kept = request.reply;
    else request.reply.resolve(nullptr);
  });
  const std::string own = "127.0.0.1:" + std::to_string(host_->port());
  const std::string call_header = "Host: " + own + "\r\nOrigin: http://" + own +
                                  "\r\nContent-Type: application/json\r\nX-Quintava-Token: " + token("settings") + "\r\n";
  std::vector<std::unique_ptr<testing::RawClient>> clients;
  auto open = [&](const std::string& text) {
    clients.push_back(std::make_unique<testing::RawClient>(host_->port()));
    EXPECT_TRUE(clients.back()->send(text));
    return clients.back().get();
  };
  // A stream whose page stopped reading while large events wait for it.
  auto* stalled = open("GET /__host/events?label=settings&instance=stalled&token=" + token("settings") +
                       " HTTP/1.1\r\nHost: " + own + "\r\n\r\n");
  stalled->read_until(":\n\n");
  EXPECT_EQ(call("settings", "stalled", 1, "event.listen", R"({"event":"big"})")->status, 202);
  EXPECT_EQ(call("settings", "stalled", 2, "keep")->status, 202);
  loop_caught_up();
  for (int i = 0; i < 8; ++i) host_->send_event("settings", "big", std::string(4 << 20, 'x'));
  // A call whose body is half sent, one held back behind a missing number, a refused one that
  // lingers, a header still dripping, and a control request whose body is half sent.
  open("POST /__host/ipc/half HTTP/1.1\r\n" + call_header + "X-Quintava-Call: settings a 1\r\nContent-Length: 100\r\n\r\n{");
  open("POST /__host/ipc/held HTTP/1.1\r\n" + call_header + "X-Quintava-Call: settings b 2\r\nContent-Length: 2\r\n\r\n{}");
  open("POST /__host/ipc/refused HTTP/1.1\r\nHost: " + own + "\r\nContent-Length: 100\r\n\r\n");
  open("POST /__host/ipc/drip HTTP/1.1\r\nHo");
  open("POST /__control/windows/settings/show HTTP/1.1\r\nHost: " + own + "\r\nAuthorization: Bearer " +
       host_->control_token() + "\r\nContent-Length: 100\r\n\r\n{");
  clients[2]->read_until("\r\n\r\n");  // the held call was taken

  host_->exit(0);
  loop_.join();
  host_.reset();
  for (auto& client : clients) EXPECT_TRUE(client->ended(60s));
  EXPECT_TRUE(kept.resolve("late"));  // the host is gone: nothing to deliver it to, and nothing breaks
}

TEST_F(PageHostTest, EventsGoToListeningPagesOfOneWindow) {
  auto& settings = stream("settings", "s");
  auto& pill = stream("pill", "p");
  EXPECT_FALSE(emit_text_to("settings", "open-tab", "history"));  // open, but not listening yet
  call("settings", "s", 1, "event.listen", R"({"event":"open-tab"})");
  call("pill", "p", 1, "event.listen", R"({"event":"open-tab"})");
  settings.wait("reply", 1);
  pill.wait("reply", 1);
  EXPECT_TRUE(emit_text_to("settings", "open-tab", "history"));
  EXPECT_TRUE(emit_progress_to("pill", "open-tab", 0.5));
  EXPECT_FALSE(emit_signal_to("offer", "open-tab"));  // no page open: dropped
  EXPECT_EQ(settings.wait("event", 1), (std::vector<json>{{{"event", "open-tab"}, {"payload", "history"}}}));
  EXPECT_EQ(pill.wait("event", 1), (std::vector<json>{{{"event", "open-tab"}, {"payload", 0.5}}}));

  // A record in its own serialised form arrives as written, its keys in their order; text that is
  // not JSON on one line would break the stream and is refused.
  EXPECT_TRUE(emit_serialized_to("pill", "open-tab", R"({"phase":"done","level":0.0,"message":"a\nb"})"));
  EXPECT_FALSE(emit_serialized_to("pill", "open-tab", "{\"phase\":\n\"done\"}"));
  EXPECT_FALSE(emit_serialized_to("pill", "open-tab", R"({"phase":)"));
  pill.wait("event", 2);
  EXPECT_EQ(pill.texts("event").at(1),
            R"({"event":"open-tab","payload":{"phase":"done","level":0.0,"message":"a\nb"}})");
}

TEST_F(PageHostTest, ControlSurfaceDrivesTrayAndWindows) {
  std::vector<std::pair<std::string, bool>> clicks;
  host_->on_tray_menu_event([&](const std::string& id) {
    clicks.emplace_back(id, std::this_thread::get_id() == loop_id_);
  });
  ASSERT_TRUE(host_->create_tray({"main", "Quintava",
                                  {{"status", "Hold keys", false}, {"", "", true, true}, {"quit", "Quit", true}}}));
  EXPECT_FALSE(host_->create_tray({"again", "", {}}));
  EXPECT_TRUE(host_->set_tray_item_text("quit", "Quit Quintava"));
  EXPECT_EQ(control("POST", "tray/quit/click")->status, 200);
  EXPECT_EQ(control("POST", "tray/status/click")->status, 409);  // disabled
  EXPECT_EQ(control("POST", "tray/nothing/click")->status, 409);
  EXPECT_EQ(clicks, (std::vector<std::pair<std::string, bool>>{{"quit", true}}));
  auto tray = json::parse(control("GET", "tray")->body);
  EXPECT_EQ(tray["items"][2], (json{{"id", "quit"}, {"text", "Quit Quintava"}, {"enabled", true}}));

  // Closing the settings window only hides it when its handler says so; the pill has no handler.
  host_->on_window_event("settings", [&](WindowEvent& event) {
    event.prevent = true;
    host_->hide("settings");
  });
  host_->show("settings");
  EXPECT_EQ(control("POST", "windows/settings/close")->status, 200);
  ASSERT_TRUE(host_->window("settings"));
  EXPECT_FALSE(host_->window("settings")->visible);
  EXPECT_EQ(control("POST", "windows/pill/close")->status, 200);
  EXPECT_FALSE(host_->window("pill"));

  httplib::Client client("127.0.0.1", host_->port());
  auto resized = client.Post("/__control/windows/settings/resize",
                             {{"Authorization", "Bearer " + host_->control_token()}},
                             R"({"width":100,"height":900})", "application/json");
  ASSERT_EQ(resized->status, 200);
  EXPECT_EQ(json::parse(resized->body)["width"], 860);
  EXPECT_EQ(json::parse(resized->body)["height"], 900);
  EXPECT_EQ(control("POST", "windows/offer/resize", {}, R"({"width":400,"height":100})")->status, 409);
  // Sizes that are no whole number from 1 to 32767 are refused before they reach the window; none
  // wraps around into another number.
  for (const char* size : {"2147483648", "4294967397", "0", "-5", "32768", "1.5", "\"900\"", "null"}) {
    auto refused = control("POST", "windows/settings/resize", {},
                           std::string(R"({"width":)") + size + R"(,"height":900})");
    EXPECT_EQ(refused->status, 400) << size;
  }
  EXPECT_EQ(control("POST", "windows/settings/resize", {}, R"({"width":1200})")->status, 400);
  EXPECT_EQ(host_->window("settings")->width, 860);

  // The control token, our Host and no foreign Origin are all required.
  httplib::Client bare("127.0.0.1", host_->port());
  EXPECT_EQ(bare.Get("/__control/windows")->status, 403);
  EXPECT_EQ(control("GET", "windows", {{"Origin", "http://evil.example"}})->status, 403);
  EXPECT_EQ(control("GET", "windows", {{"Host", "evil.example"}})->status, 403);
  EXPECT_EQ(control("GET", "windows")->status, 200);
}

TEST_F(PageHostTest, ControlSurfaceDrivesDesktopAndAudio) {
  auto keyboard = desktop_->keyboard();
  EXPECT_EQ(control("POST", "keys/press", {}, R"({"key":"ControlLeft"})")->status, 200);
  EXPECT_TRUE(keyboard->is_key_down(0xA2));
  EXPECT_EQ(control("POST", "keys/release", {}, R"({"code":162})")->status, 200);
  EXPECT_FALSE(keyboard->is_key_down(0xA2));
  auto unknown = control("POST", "keys/tap", {}, R"({"key":"AltLeft"})");
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(json::parse(unknown->body).get<std::string>().rfind("Unknown key name \"AltLeft\"", 0), 0u) << unknown->body;
  EXPECT_EQ(control("POST", "keys/tap", {}, R"({"key":7})")->status, 400);
  // A lost key-up: the key is up, but the hook never heard its release.
  std::vector<std::pair<std::uint16_t, bool>> heard_keys;
  std::thread hook([&] {
    keyboard->listen([&](const KeyEvent& event) {
      heard_keys.emplace_back(event.code, event.kind == KeyEvent::Kind::Press);
    });
  });
  desktop_->wait_listening();
  control("POST", "keys/press", {}, R"({"key":"MetaLeft"})");
  EXPECT_EQ(control("POST", "keys/lose", {}, R"({"key":"MetaLeft"})")->status, 200);
  desktop_->stop_listening();
  hook.join();
  EXPECT_FALSE(keyboard->is_key_down(0x5B));
  EXPECT_EQ(heard_keys, (std::vector<std::pair<std::uint16_t, bool>>{{0x5B, true}}));

  control("POST", "desktop/focus", {}, R"({"title":"Notes","exePath":"C:\\notes.exe","description":"Notes"})");
  control("POST", "desktop/text", {}, R"({"text":"héllo world"})");
  control("POST", "desktop/clipboard", {}, R"({"kind":"text","text":"kept"})");
  auto state = json::parse(control("POST", "desktop/select", {}, R"({"anchor":0,"caret":5})")->body);
  EXPECT_EQ(state["focused"]["exePath"], "C:\\notes.exe");
  EXPECT_EQ(state["selected"], "héllo");
  EXPECT_EQ(state["clipboard"], (json{{"kind", "text"}, {"text", "kept"}}));
  EXPECT_EQ(desktop_->clipboard()->read_text(), "kept");
  EXPECT_EQ(control("POST", "desktop/clipboard", {}, R"({"kind":"odd"})")->status, 400);
  // Injected faults reach the desktop's services.
  EXPECT_EQ(control("POST", "desktop/faults", {}, R"({"clipboardLocked":true,"elevated":true})")->status, 200);
  EXPECT_FALSE(desktop_->clipboard()->read_text());
  EXPECT_TRUE(desktop_->key_output()->open()->send(OutputKey::Backspace, KeyDirection::Click).has_value());
  control("POST", "desktop/faults", {}, R"({"clipboardLocked":false,"elevated":false})");
  EXPECT_EQ(desktop_->clipboard()->read_text(), "kept");

  // Samples fed through the control surface reach an input stream of the default microphone.
  std::mutex lock;
  std::vector<float> heard;
  auto stream = microphone_->build_input_stream(
      {1, 16000, SampleType::F32},
      InputF32Callback([&](std::span<const float> data) {
        std::lock_guard guard(lock);
        heard.insert(heard.end(), data.begin(), data.end());
      }),
      [](const std::string&) {});
  ASSERT_TRUE(stream);
  ASSERT_FALSE((*stream.value)->play());
  EXPECT_EQ(control("POST", "audio/microphone", {}, R"({"samples":[0.25,0.5,-0.5]})")->status, 200);
  // Samples past the control body limit are refused once their length is announced, before any is
  // read (longer sound goes as a WAV file).
  testing::RawClient large(host_->port());
  ASSERT_TRUE(large.send("POST /__control/audio/microphone HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(host_->port()) + "\r\nAuthorization: Bearer " + host_->control_token() +
                         "\r\nContent-Type: application/json\r\nContent-Length: 16777216\r\n\r\n{\"samples\":[0"));
  const auto& refused = large.read_until("\r\n\r\n");
  EXPECT_EQ(refused.rfind("HTTP/1.1 413 ", 0), 0u) << refused;
  ASSERT_TRUE(microphone_->wait_until_drained(5s));
  std::lock_guard guard(lock);
  const std::vector<float> fed = {0.25f, 0.5f, -0.5f};
  EXPECT_NE(std::search(heard.begin(), heard.end(), fed.begin(), fed.end()), heard.end());
  EXPECT_EQ(json::parse(control("GET", "audio")->body)["inputs"], json::array({"Test microphone"}));
}

// The consent store's tree, set whole through the control surface in its JSON form.
TEST_F(PageHostTest, ControlSurfaceSetsTheConsentStore) {
  const auto executables = [this] {
    std::vector<std::string> names;
    for (const auto& use : consent_->microphone_users()) names.push_back(use.executable);
    return names;
  };
  using Names = std::vector<std::string>;
  const auto tree = R"({"name": "microphone", "subkeys": [
      {"name": "NonPackaged", "subkeys": [{"name": "C:#z#Zoom.exe",
                                           "values": {"LastUsedTimeStart": 7, "LastUsedTimeStop": 0}}]},
      {"name": "Slack", "openable": false, "values": {"LastUsedTimeStart": 7, "LastUsedTimeStop": 0}},
      {"name": "Text", "values": {"LastUsedTimeStart": 7, "LastUsedTimeStop": "0"}},
      {"name": null, "values": {"LastUsedTimeStart": 7, "LastUsedTimeStop": 0}}]})";
  auto set = control("POST", "consent", {}, tree);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(executables(), Names{"C:#z#Zoom.exe"});
  control("POST", "consent", {}, "null");
  EXPECT_TRUE(executables().empty());
  httplib::Client bare("127.0.0.1", host_->port());
  EXPECT_EQ(bare.Post("/__control/consent", tree, "application/json")->status, 403);

  // A tree nested far deeper than the store's three levels is refused, and the store kept.
  control("POST", "consent", {}, tree);
  std::string deep;
  for (int i = 0; i < 60000; ++i) deep += R"({"name": "k", "subkeys": [)";
  deep += R"({"name": "k"})";
  for (int i = 0; i < 60000; ++i) deep += "]}";
  auto refused = control("POST", "consent", {}, deep);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(executables(), Names{"C:#z#Zoom.exe"});
}

std::string brotli_decoded(const std::string& packed) {
  std::string out(1 << 20, '\0');
  std::size_t size = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(size);
  return out;
}

// The texts of the inline elements `tag` of a document.
std::vector<std::string> inline_elements(const std::string& document, const std::string& tag) {
  std::vector<std::string> out;
  for (auto at = document.find("<" + tag + ">"); at != std::string::npos; at = document.find("<" + tag + ">", at)) {
    at += tag.size() + 2;
    out.push_back(document.substr(at, document.find("</" + tag + ">", at) - at));
  }
  return out;
}

TEST_F(PageHostTest, PagesAreServedToTheirTokenCompressedWhenAccepted) {
  httplib::Client client("127.0.0.1", host_->port());
  client.set_decompress(false);
  const std::string path = "/pill.html?token=" + token("pill");
  struct Case {
    const char* accept;
    bool brotli;
  };
  for (const Case& c : {Case{"", false}, Case{"br", true}, Case{"gzip, deflate, br", true}, Case{"br;q=0", false},
                        Case{"gzip", false}}) {
    SCOPED_TRACE(c.accept);
    httplib::Headers headers;
    if (*c.accept) headers.emplace("Accept-Encoding", c.accept);
    auto page = client.Get(path, headers);
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Encoding"), c.brotli ? "br" : "");
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    // The interface script comes first in the head, and every inline script and style of the page,
    // the interface's included, is listed in the policy by its hash; nothing else may run.
    auto document = c.brotli ? brotli_decoded(page->body) : page->body;
    EXPECT_NE(document.find("<head><script>" + std::string(page_script()) + "</script>"), std::string::npos);
    std::string scripts, styles;
    for (const auto& text : inline_elements(document, "script")) scripts += " " + csp_hash(text);
    for (const auto& text : inline_elements(document, "style")) styles += " " + csp_hash(text);
    ASSERT_GE(scripts.size(), 2 * csp_hash("").size());  // the interface and the page's own script
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              "default-src 'self'; script-src" + scripts + "; style-src" + styles +
                  "; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
                  "frame-ancestors 'none'");
  }
  EXPECT_EQ(client.Get("/pill.html")->status, 404);
  EXPECT_EQ(client.Get("/pill.html?token=" + token("offer"))->status, 404);
  EXPECT_EQ(client.Get("/other.html?token=" + token("pill"))->status, 404);
  EXPECT_EQ(client.Get(path, {{"Host", "localhost"}})->status, 404);
}

TEST_F(PageHostTest, HostFileIsTheUsersOnly) {
  auto path = dir_ / "page-host.json";
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  std::ifstream in(path);
  auto file = json::parse(in);
  EXPECT_EQ(file["port"], host_->port());
  EXPECT_EQ(file["control"], host_->control_token());
  EXPECT_EQ(file["pages"]["pill"], host_->page_address("pill"));
  EXPECT_EQ(host_->page_address("pill").rfind("http://127.0.0.1:" + std::to_string(host_->port()) + "/pill.html?token=", 0), 0u);
}

TEST_F(PageHostTest, WindowsStartHiddenAndExitCleansUp) {
  auto windows = json::parse(control("GET", "windows")->body);
  ASSERT_EQ(windows.size(), 3u);
  for (const auto& w : windows) EXPECT_FALSE(w["visible"]) << w;
  EXPECT_EQ(windows[0]["label"], "settings");
  EXPECT_EQ(windows[0]["x"], (1920 - 1060) / 2);
  host_->show("settings");
  host_->create_tray({"main", "Quintava", {}});
  host_->exit(7);
  loop_.join();
  EXPECT_EQ(exit_code_, 7);
  EXPECT_FALSE(host_->window("settings")->visible);
  EXPECT_FALSE(host_->tray());
}

}  // namespace
}  // namespace quintava::platform
