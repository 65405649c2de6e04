// The page host's HTTP server on its own, over small routers: decisions from the header, limits,
// deadlines, connection caps, blocking handlers and event streams. Deadlines are made short so
// that a test waits only for the server to act; the bounds in the waits only end a failing test.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>

#include "platform/virtual/http_server.h"
#include "testing/raw_client.h"

namespace quintava::platform::http {
namespace {

using namespace std::chrono_literals;
using quintava::testing::RawClient;

// Builds a POST whose Content-Length is the size of `body`. If `extra` names Transfer-Encoding, no
// length is added and `body` must already be in chunk form. Each line in `extra` must end with
// CRLF. A Content-Length in `extra` does not suppress the computed one, so a caller can send two.
std::string request(const std::string& path, const std::string& extra = "", const std::string& body = "") {
  std::string text = "POST " + path + " HTTP/1.1\r\nHost: test\r\n" + extra;
  if (extra.find("Transfer-Encoding") == std::string::npos)
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// Only a match at position 0 counts, so this checks the first answer on a connection. The space
// after the number makes the whole status code match.
bool has_status(const std::string& received, int status) {
  return received.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0) == 0;
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Limits go in before the server listens, so a test fills them in first. A failed assertion here
  // returns from this helper only, not from the test that called it.
  void start(Router router, Limits limits = {}) {
    server_ = Server::listen(limits);
    ASSERT_TRUE(server_);
    server_->serve(std::move(router));
  }
  // A router: "/refuse" answers 403 at once; "/read" reads at most 16 bytes and answers their
  // count; "/block" waits in a blocking handler until released.
  Router standard_router() {
    return [this](const Request& request) {
      if (request.path == "/refuse") return Route::answer(json_response(403, "\"refused\""));
      // The handler holds its own copy of the shared future, so one `release_.set_value()` frees
      // every request waiting here. The body limit of 0 fits the empty body that
      // `request("/block")` sends.
      if (request.path == "/block")
        return Route::read(
            0, [released = released_](Request&) { released.wait(); return json_response(200, "\"released\""); },
            true);
      // The answer names both the body size and the query, so a test can tell answers apart: 3
      // bytes sent to "/read?q=1" give "3:1".
      auto route = Route::read(16, [this](Request& read) {
        handled_ += 1;
        return Response{200, {}, std::to_string(read.body.size()) + ":" + read.param("q")};
      });
      // Notes why a body was not read to its end: true for one over the limit, false for one that
      // came too slowly. The server calls this on its own threads, hence the lock that
      // `failures()` takes too.
      route.body_failed = [this](bool too_large) {
        std::lock_guard guard(lock_);
        failures_.push_back(too_large);
        return json_response(413, "\"too big\"");
      };
      return route;
    };
  }

  std::unique_ptr<Server> server_;
  std::atomic<int> handled_{0};
  std::vector<bool> failures() {
    std::lock_guard guard(lock_);
    return failures_;
  }
  std::mutex lock_;
  std::vector<bool> failures_;
  std::promise<void> release_;
  // Initialised from `release_`, so it must stay declared after it.
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST_F(HttpServerTest, RefusedRequestsAreAnsweredWithoutTheirBody) {
  start(standard_router());
  RawClient client(server_->port());
  // A gigabyte is announced and none of it is sent yet, so the 403 has to come from the header
  // alone.
  ASSERT_TRUE(client.send("POST /refuse HTTP/1.1\r\nHost: test\r\nContent-Length: 1000000000\r\n\r\n"));
  // The client is still sending when the answer comes; the server drops a little of it so the
  // client can read the answer, then ends the connection.
  std::string body(200 * 1024, 'x');
  std::size_t sent = 0;
  client.send_some(body, sent);
  EXPECT_TRUE(has_status(client.read_until("refused"), 403)) << client.received();
  EXPECT_TRUE(client.ended());
  EXPECT_EQ(handled_, 0);

  // A refusal ends the connection even without a body: requests sent behind it get no answer, so
  // a client cannot pile up answers it never reads.
  RawClient pipelining(server_->port());
  // Both requests go out in one send, so the second is already on its way when the first is
  // refused.
  ASSERT_TRUE(pipelining.send("GET /refuse HTTP/1.1\r\nHost: test\r\n\r\n" + request("/read", "", "ab")));
  EXPECT_TRUE(pipelining.ended());
  EXPECT_TRUE(has_status(pipelining.received(), 403)) << pipelining.received();
  EXPECT_EQ(pipelining.received().find("HTTP/1.1 200"), std::string::npos) << pipelining.received();
  EXPECT_EQ(handled_, 0);
}

TEST_F(HttpServerTest, OneBodyLimitForEveryEncoding) {
  start(standard_router());
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The route takes 16 bytes. Chunk sizes are hexadecimal: 8 + 8 = 16 just fits, while a + a is 10
  // + 10 = 20. The oversized chunked body has no closing zero chunk, so its refusal must come as
  // the limit is passed, not at the end of the body.
  const Case cases[] = {
      {"length at the limit", request("/read", "", std::string(16, 'a')), 200},
      {"length over the limit", request("/read", "", std::string(17, 'a')), 413},
      {"announced length over the limit", "POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 1073741824\r\n\r\n", 413},
      {"chunks at the limit", request("/read", "Transfer-Encoding: chunked\r\n", "8\r\naaaaaaaa\r\n8\r\naaaaaaaa\r\n0\r\n\r\n"),
       200},
      {"chunks over the limit", request("/read", "Transfer-Encoding: chunked\r\n", "a\r\naaaaaaaaaa\r\na\r\naaaaaaaaaa\r\n"),
       413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_->port());
    ASSERT_TRUE(client.send(c.request));
    EXPECT_TRUE(has_status(client.read_until("\r\n\r\n"), c.status)) << client.received();
    // A 413 ends the connection, with 10 s as the bound on the wait. After a 200 it must stay
    // open, which can only be seen by waiting, so that wait is kept to 50 ms.
    EXPECT_EQ(client.ended(c.status == 413 ? 10s : 50ms), c.status == 413);
  }
  // One entry for each of the three 413 cases; the two bodies at the limit add none.
  EXPECT_EQ(failures(), (std::vector<bool>{true, true, true}));
}

TEST_F(HttpServerTest, HeaderBlocksAreLimitedInSizeAndCount) {
  start(standard_router());
  std::string many;
  // 70 short fields come to 620 bytes, far less than the 9000 of the large header, so this case is
  // about the number of fields and not their size.
  for (int i = 0; i < 70; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // `request` adds its own Content-Length to the first and last-but-two framings: "two different
  // lengths" carries 3 from the case and 2 computed from "ab". The cases with Transfer-Encoding
  // get no computed length.
  const Case cases[] = {
      {"a large header", request("/read", "X-Big: " + std::string(9000, 'b') + "\r\n"), 431},
      {"too many fields", request("/read", many), 431},
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"a target that is no path", "GET http://elsewhere/ HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      // Framings that leave the body's length in doubt.
      {"a length and chunks", request("/read", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "ab"), 400},
      {"two different lengths", request("/read", "Content-Length: 3\r\n", "ab"), 400},
      {"a coding other than chunked", request("/read", "Transfer-Encoding: gzip\r\n", "ab"), 400},
      {"chunked, then another coding", request("/read", "Transfer-Encoding: chunked, gzip\r\n", "2\r\nab\r\n0\r\n\r\n"),
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_->port());
    ASSERT_TRUE(client.send(c.request));
    EXPECT_TRUE(has_status(client.read_until("\r\n\r\n"), c.status)) << client.received();
    EXPECT_TRUE(client.ended());
  }
  EXPECT_EQ(handled_, 0);
}

TEST_F(HttpServerTest, SlowAndSilentClientsAreClosed) {
  Limits limits;
  // Short deadlines for each way to be slow: no request at all, an unfinished header, a body that
  // stops after 2 of 16 bytes, and silence after an answered request.
  limits.header_time = limits.idle_time = limits.body_grace = 100ms;
  limits.body_rate = 1000;
  start(standard_router(), limits);

  RawClient silent(server_->port());
  RawClient dripping(server_->port());
  RawClient slow_body(server_->port());
  ASSERT_TRUE(slow_body.send("POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 16\r\n\r\nab"));
  RawClient idle(server_->port());
  // In a query a plus is a space and %21 is an exclamation mark; with an empty body the answer is
  // "0:a b!".
  ASSERT_TRUE(idle.send(request("/read?q=a+b%21")));
  EXPECT_TRUE(has_status(idle.read_until("0:a b!"), 200)) << idle.received();

  // The dripping header never completes, however steadily its bytes come.
  const std::string header = "POST /read HTTP/1.1\r\nHost: t\r\nX-Slow: ";
  bool dripping_ended = false;
  // One byte goes out about every 10 ms, well inside the 100 ms limit, so a deadline that started
  // again with each byte would never pass. Once the header text is used up, the z's lengthen the
  // X-Slow value without ever ending its line. 2000 rounds bound a failing run to about 20 s.
  for (std::size_t i = 0; i < 2000 && !dripping_ended; ++i) {
    dripping.send(std::string(1, i < header.size() ? header[i] : 'z'));
    dripping_ended = dripping.ended(10ms);
  }
  EXPECT_TRUE(dripping_ended);
  EXPECT_TRUE(silent.ended());
  EXPECT_TRUE(slow_body.ended());
  EXPECT_TRUE(idle.ended());
  // Only the slow body had reached a route that was reading, so there is one failure, and it is
  // for time rather than size.
  EXPECT_EQ(failures(), (std::vector<bool>{false}));
}

TEST_F(HttpServerTest, ConnectionsServeRequestsInTurnAndAnswerExpectContinue) {
  start(standard_router());
  RawClient client(server_->port());
  // Sent together, so the second request waits in the connection while the first is answered.
  ASSERT_TRUE(client.send(request("/read?q=1", "", "abc") + request("/read?q=2", "", "de")));
  auto both = client.read_until("2:2");
  // If "3:1" is missing, `find` gives npos, the largest value, and the comparison fails as it
  // should.
  EXPECT_LT(both.find("3:1"), both.find("2:2"));

  // The client holds its body back until the interim answer arrives; a server that silently waited
  // for the body would leave both sides waiting.
  ASSERT_TRUE(client.send("POST /read?q=3 HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  EXPECT_NE(client.read_until("100 Continue").find("HTTP/1.1 100 Continue\r\n\r\n"), std::string::npos);
  ASSERT_TRUE(client.send("wxyz"));
  EXPECT_NE(client.read_until("4:3").find("4:3"), std::string::npos);
}

TEST_F(HttpServerTest, OverTheCapsTheOldestWaitingConnectionIsClosed) {
  struct Case {
    const char* name;
    std::size_t total, per_peer;
  };
  // In each round one cap is 3 and the other 100, so only the cap named can be the one that acts.
  for (const auto& c : {Case{"open connections", 3, 100}, Case{"waiting connections of one peer", 100, 3}}) {
    SCOPED_TRACE(c.name);
    Limits limits;
    limits.max_connections = c.total;
    limits.max_waiting_per_peer = c.per_peer;
    start(standard_router(), limits);
    RawClient oldest(server_->port());
    RawClient second(server_->port());
    RawClient third(server_->port());
    ASSERT_TRUE(third.send("POST /re"));  // begun, but still waiting for its header
    // The fourth connection passes the cap of 3. The oldest must go, while the second and third
    // stay open with nothing sent to them.
    RawClient newest(server_->port());
    ASSERT_TRUE(newest.send(request("/read", "", "abc")));
    EXPECT_TRUE(has_status(newest.read_until("3:"), 200)) << newest.received();
    EXPECT_TRUE(oldest.ended());
    EXPECT_FALSE(second.readable());
    EXPECT_FALSE(third.readable());
    // Ends this round's server before the next one is made; otherwise `start` would have both
    // running until it assigns the new one.
    server_.reset();
  }
}

TEST_F(HttpServerTest, ConnectionsClosingAfterARefusalMakeWayForNewOnes) {
  Limits limits;
  limits.max_connections = 2;
  limits.linger_time = 60s;  // they would stay for the whole test
  start(standard_router(), limits);
  // Refused before their announced bodies, which never come: both linger after their answer (the
  // server has stopped sending), still taking what their clients send.
  std::vector<std::unique_ptr<RawClient>> refused;
  for (int i = 0; i < 2; ++i) {
    refused.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(refused.back()->send("POST /refuse HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n"));
    // The client sees the end of the answer here, yet the server still holds the connection open
    // to take input, so it keeps counting towards the cap of 2.
    EXPECT_TRUE(refused.back()->ended());
    EXPECT_TRUE(has_status(refused.back()->received(), 403));
  }
  RawClient newest(server_->port());
  ASSERT_TRUE(newest.send(request("/read", "", "abc")));
  EXPECT_TRUE(has_status(newest.read_until("3:"), 200)) << newest.received();
  // The oldest was closed for it: what its client sends next is refused.
  bool closed = false;
  // A send to a closed connection can still succeed until the other side's reset arrives, so it is
  // tried again for at least 5 s before the test gives up.
  for (int i = 0; i < 1000 && !closed; ++i) {
    closed = !refused.front()->send("x");
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, BlockingHandlersLeaveTheServerFree) {
  Limits limits;
  // With a single I/O thread, a "/block" handler run on that thread would keep "/read" from being
  // answered until the release, which comes only after that answer.
  limits.io_threads = 1;
  limits.workers = 1;
  start(standard_router(), limits);
  RawClient blocked(server_->port());
  ASSERT_TRUE(blocked.send(request("/block")));
  RawClient quick(server_->port());
  ASSERT_TRUE(quick.send(request("/read", "", "ab")));
  EXPECT_TRUE(has_status(quick.read_until("2:"), 200));
  EXPECT_FALSE(blocked.readable());
  release_.set_value();
  EXPECT_TRUE(has_status(blocked.read_until("released"), 200));
}

// A stream source fed by the test.
class TestSource : public StreamSource {
 public:
  void start(std::function<void()> wake) override {
    std::lock_guard guard(lock_);
    wake_ = std::move(wake);
  }
  // Hands over everything queued as one text, empty when there is nothing new. Null ends the
  // stream, and it is checked first, so text still queued at that point is not sent.
  std::optional<std::string> take() override {
    std::lock_guard guard(lock_);
    if (ending_) return std::nullopt;
    std::string text;
    for (auto& part : queue_) text += part;
    queue_.clear();
    return text;
  }
  // Keeps only the number of bytes; the text itself is not queued again.
  void put_back(std::string text) override {
    std::lock_guard guard(lock_);
    returned_ += text.size();
  }
  void closed() override { closed_ = true; }

  // `wake` is copied under the lock and called after it is released, because the server may call
  // `take` from inside it and that locks the same mutex. Text pushed before `start` stays queued
  // with nobody woken.
  void push(std::string text, bool end = false) {
    std::function<void()> wake;
    {
      std::lock_guard guard(lock_);
      queue_.push_back(std::move(text));
      ending_ = end;
      wake = wake_;
    }
    if (wake) wake();
  }
  bool started() {
    std::lock_guard guard(lock_);
    return wake_ != nullptr;
  }
  std::size_t returned() {
    std::lock_guard guard(lock_);
    return returned_;
  }
  std::atomic<bool> closed_{false};

 private:
  std::mutex lock_;
  std::function<void()> wake_;
  std::deque<std::string> queue_;
  bool ending_ = false;
  std::size_t returned_ = 0;
};

TEST_F(HttpServerTest, EventStreamsCarryTheirTextAndEndWithTheSourceOrAStalledClient) {
  Limits limits;
  limits.stream_keep_alive = 20ms;
  limits.write_time = 200ms;
  auto source = std::make_shared<TestSource>();
  // `source` is captured by reference, so assigning another source to it below changes what the
  // next request opens.
  start([&](const Request&) { return Route::open(source); }, limits);

  RawClient reader(server_->port());
  ASSERT_TRUE(reader.send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
  reader.read_until("\r\n\r\n");
  for (int i = 0; i < 1000 && !source->started(); ++i) std::this_thread::sleep_for(1ms);
  source->push("data: one\n\n");
  EXPECT_NE(reader.read_until("data: one").find("Content-Type: text/event-stream"), std::string::npos);
  // While idle, the stream is kept open with comment lines.
  auto comments = [](const std::string& text) {
    std::size_t n = 0;
    // A keep-alive as it travels in chunked form: size 3, then a colon and two line feeds.
    for (auto at = text.find("3\r\n:\n\n\r\n"); at != std::string::npos; at = text.find("3\r\n:\n\n\r\n", at + 1)) ++n;
    return n;
  };
  EXPECT_GE(comments(reader.read_until([&](const std::string& text) { return comments(text) >= 3; })), 3u);
  source->push("data: last\n\n", true);
  EXPECT_TRUE(reader.ended());
  // The last push sets the end together with its text, so `take` returns null and the text never
  // leaves the queue.
  EXPECT_EQ(reader.received().find("data: last"), std::string::npos);
  // The zero-size chunk shows that the body was properly finished and not just cut off.
  EXPECT_EQ(reader.received().substr(reader.received().size() - 5), "0\r\n\r\n");
  EXPECT_TRUE(source->closed_);

  // A client that stops reading: the stream is dropped and what it could not take goes back.
  auto stalled_source = std::make_shared<TestSource>();
  source = stalled_source;
  RawClient stalled(server_->port());
  ASSERT_TRUE(stalled.send("GET /events HTTP/1.1\r\nHost: t\r\n\r\n"));
  for (int i = 0; i < 1000 && !stalled_source->started(); ++i) std::this_thread::sleep_for(1ms);
  // Each round adds 1 MiB that the client never reads. Once the socket buffers are full a write
  // cannot finish, and after the 200 ms of `write_time` the stream should be closed.
  for (int i = 0; i < 1000 && !stalled_source->closed_; ++i) {
    stalled_source->push(std::string(1 << 20, 'x'));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(stalled_source->closed_);
  EXPECT_GT(stalled_source->returned(), 0u);
}

TEST(HttpText, PercentDecoding) {
  struct Case {
    const char* in;
    bool plus;
    const char* out;
  };
  // Escapes that are not two hex digits, or are cut short, stay as they are. Hex digits work in
  // either case, a plus becomes a space only when asked for, and decoded dots and slashes are not
  // resolved as a path.
  for (const auto& c : {Case{"a%20b+c", false, "a b+c"}, Case{"a%20b+c", true, "a b c"}, Case{"%FF%fe", false, "\xFF\xFE"},
                        Case{"%G1%2", false, "%G1%2"}, Case{"100%", true, "100%"}, Case{"%2F..%2f", false, "/../"}}) {
    EXPECT_EQ(percent_decode(c.in, c.plus), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quintava::platform::http
