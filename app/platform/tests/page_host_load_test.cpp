// The page host under hostile local load, measured from outside over loopback: an endless body
// without a token, and a crowd of slow-drip connections and open event streams while a page calls
// and a control request comes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/virtual/web_host.h"
#include "testing/raw_client.h"
#include "testing/wait.h"

namespace quintava::platform {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using quintava::testing::RawClient;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class PageHostLoadTest : public ::testing::Test {
 protected:
  void start(http::Limits limits = {}) {
    dir_ = std::filesystem::temp_directory_path() / ("page-host-load-" + std::to_string(::getpid()));
    PageHostSetup setup;
    for (const char* label : {"settings", "pill", "offer"}) {
      WindowConfig window;
      window.label = window.page = label;
      setup.windows.push_back(window);
    }
    auto started = WebHost::start(std::move(setup), dir_.string(), {}, limits);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WebHost>>(started)) << std::get<std::string>(started);
    host_ = std::get<std::shared_ptr<WebHost>>(started);
    host_->set_command_handler([](CommandRequest request) { return request.reply.resolve(request.name); });
    loop_ = std::thread([this] { host_->run(); });
  }
  void TearDown() override {
    if (host_) host_->exit(0);
    if (loop_.joinable()) loop_.join();
    host_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string own_host() const { return "127.0.0.1:" + std::to_string(host_->port()); }
  std::string token(const std::string& label) const {
    auto address = host_->page_address(label);
    return address.substr(address.find("token=") + 6);
  }

  std::filesystem::path dir_;
  std::shared_ptr<WebHost> host_;
  std::thread loop_;
};

// Sends a call header without a token and then up to 1 GiB of body, until the host answers; the
// answer is the refusal, and the host read next to nothing of the body.
TEST_F(PageHostLoadTest, AGigabyteBodyWithoutATokenIsRefusedWithoutGrowingMemory) {
  start();
  constexpr std::size_t gigabyte = std::size_t(1) << 30;
  const std::string piece_data(1 << 20, 'x');
  struct Case {
    const char* name;
    std::string framing;  // the body's header line
    std::string piece;    // sent again and again
  };
  const Case cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n", "100000\r\n" + piece_data + "\r\n"},
      {"length", "Content-Length: " + std::to_string(gigabyte) + "\r\n", piece_data},
  };
  {
    RawClient warm_up(host_->port());  // the first connection's own allocations are not the body's
    warm_up.send("POST /__host/ipc/record HTTP/1.1\r\nHost: " + own_host() + "\r\nContent-Length: 2\r\n\r\n{}");
    warm_up.read_until("ACL");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string header = "POST /__host/ipc/record HTTP/1.1\r\nHost: " + own_host() + "\r\nOrigin: http://" +
                               own_host() + "\r\nContent-Type: application/json\r\nX-Quintava-Call: settings a 1\r\n" +
                               c.framing + "\r\n";
    const auto before = resident_bytes();
    RawClient client(host_->port());
    ASSERT_TRUE(client.send(header));
    std::size_t offset = 0, total = 0;
    while (total < gigabyte && !client.readable()) {
      std::size_t sent = 0;
      if (!client.send_some(std::string_view(c.piece).substr(offset), sent)) break;
      total += sent;
      offset = (offset + sent) % c.piece.size();
      if (sent == 0) client.readable(10ms);
    }
    const auto& answer = client.read_until("not allowed by ACL");
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 ", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\"Command record not allowed by ACL\""), std::string::npos);
    const auto grown = static_cast<std::ptrdiff_t>(resident_bytes()) - static_cast<std::ptrdiff_t>(before);
    EXPECT_LT(grown, 1 << 20) << "the host's memory grew by " << grown << " bytes";
    // What got through is what the sockets buffer, not the body.
    EXPECT_LT(total, std::size_t(64) << 20);
    RecordProperty(std::string(c.name) + "_bytes_sent", std::to_string(total));
    RecordProperty(std::string(c.name) + "_resident_growth", std::to_string(grown));
  }
}

// 4,000 event streams opened with one page's token, each client holding on to its connection: the
// label keeps its newest streams only and ends the older ones, so the server never fills with
// streams. Then a page's call and a control request are answered. The server here takes only 256
// connections at once (a small open-file limit), which the streams alone would fill many times.
TEST_F(PageHostLoadTest, StreamsOfOneWindowEndOldestFirstAndNeverTakeTheSlotsCallsNeed) {
  constexpr std::size_t attempts = 4000;
  http::Limits limits;
  limits.max_connections = 256;
  start(limits);
  const std::string pill = token("pill");
  auto open_stream = [&](const std::string& label, const std::string& token, const std::string& instance) {
    auto client = std::make_unique<RawClient>(host_->port());
    client->send("GET /__host/events?label=" + label + "&token=" + token + "&instance=" + instance +
                 " HTTP/1.1\r\nHost: " + own_host() + "\r\n\r\n");
    return client;
  };
  std::vector<std::unique_ptr<RawClient>> held;
  std::size_t opened = 0;
  for (std::size_t i = 0; i < attempts; ++i) {
    held.push_back(open_stream("pill", pill, "p" + std::to_string(i)));
    opened += held.back()->read_until(":\n\n").find("200 OK") != std::string::npos;
    // Clients let go only of connections the host has ended.
    if (held.size() >= 64)
      std::erase_if(held, [](const auto& client) { return client->readable() && client->ended(10ms); });
  }
  EXPECT_EQ(opened, attempts);
  ASSERT_TRUE(testing::wait_until([&] { return host_->open_connections() <= PageInstances::max_per_label; }, 30s))
      << host_->open_connections() << " connections stay open";

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto page_stream = open_stream("settings", token("settings"), "s");
  ASSERT_NE(page_stream->read_until(":\n\n").find("200 OK"), std::string::npos);
  httplib::Client page("127.0.0.1", host_->port());
  auto accepted = page.Post("/__host/ipc/ping",
                            {{"Origin", "http://" + own_host()},
                             {"X-Quintava-Token", token("settings")},
                             {"X-Quintava-Call", "settings s 1"}},
                            "{}", "application/json");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 202);
  const std::string reply = "{\"id\":1,\"ok\":true}\ndata: \"ping\"\n";
  EXPECT_NE(page_stream->read_until(reply).find(reply), std::string::npos);
  const auto call_time = Clock::now() - start;
  httplib::Client control("127.0.0.1", host_->port());
  auto windows = control.Get("/__control/windows", {{"Authorization", "Bearer " + host_->control_token()}});
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->status, 200);
  const auto both_time = Clock::now() - start;
  RecordProperty("call_us", std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(call_time).count()));
  RecordProperty("call_and_control_us",
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(both_time).count()));
}

// 1,000 connections dripping a request header and every event stream the windows may keep, all held
// at once, while a page's call is answered on its stream and a control request is answered, five
// times each. A server that any of these connections blocked would answer only once they were
// gone; they are all still open after the last answer. How long the answers took is recorded, not
// judged: a busy machine decides that.
TEST_F(PageHostLoadTest, CallsAndControlRequestsAreAnsweredBesideSlowDripsAndOpenStreams) {
  constexpr std::size_t drips = 1000, streams = 3 * PageInstances::max_per_label;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  const rlim_t wanted = 8192;
  if (files.rlim_cur < wanted) {
    files.rlim_cur = std::min(wanted, files.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < 2 * (drips + streams) + 256) GTEST_SKIP() << "too few files allowed: " << files.rlim_cur;

  http::Limits limits;
  limits.header_time = 120s;  // the drips stay for the whole test, however slow the machine
  start(limits);

  std::vector<std::unique_ptr<RawClient>> open;
  const std::string settings_token = token("settings");
  for (std::size_t i = 0; i < streams; ++i) {
    const std::string label = i % 3 == 0 ? "settings" : i % 3 == 1 ? "pill" : "offer";
    open.push_back(std::make_unique<RawClient>(host_->port()));
    ASSERT_TRUE(open.back()->send("GET /__host/events?label=" + label + "&token=" + token(label) + "&instance=s" +
                                  std::to_string(i) + " HTTP/1.1\r\nHost: " + own_host() + "\r\n\r\n"));
  }
  for (auto& stream : open) ASSERT_NE(stream->read_until(":\n\n").find("200 OK"), std::string::npos);
  RawClient& page_stream = *open.front();
  for (std::size_t i = 0; i < drips; ++i) {
    open.push_back(std::make_unique<RawClient>(host_->port()));
    ASSERT_TRUE(open.back()->send("POST /__host/ipc/record HTTP/1.1\r\nHo"));
  }
  for (int i = 0; i < 1000 && host_->open_connections() < drips + streams; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(host_->open_connections(), drips + streams);

  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  };
  std::vector<std::chrono::microseconds> calls, controls;
  for (int round = 1; round <= 5; ++round) {
    for (std::size_t i = streams; i < open.size(); ++i) open[i]->send("s");  // one more byte of each drip

    auto start = Clock::now();
    httplib::Client page("127.0.0.1", host_->port());
    auto accepted = page.Post("/__host/ipc/ping",
                              {{"Origin", "http://" + own_host()},
                               {"X-Quintava-Token", settings_token},
                               {"X-Quintava-Call", "settings s0 " + std::to_string(round)}},
                              "{}", "application/json");
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, 202);
    const std::string reply = "{\"id\":" + std::to_string(round) + ",\"ok\":true}\ndata: \"ping\"\n";
    ASSERT_NE(page_stream.read_until(reply).find(reply), std::string::npos);
    calls.push_back(since(start));

    start = Clock::now();
    httplib::Client control("127.0.0.1", host_->port());
    auto windows = control.Get("/__control/windows", {{"Authorization", "Bearer " + host_->control_token()}});
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->status, 200);
    EXPECT_EQ(json::parse(windows->body).size(), 3u);
    controls.push_back(since(start));
  }
  EXPECT_GE(host_->open_connections(), drips + streams);
  const auto quickest_call = *std::min_element(calls.begin(), calls.end());
  const auto quickest_control = *std::min_element(controls.begin(), controls.end());
  RecordProperty("quickest_call_us", std::to_string(quickest_call.count()));
  RecordProperty("quickest_control_us", std::to_string(quickest_control.count()));
  RecordProperty("slowest_call_us", std::to_string(std::max_element(calls.begin(), calls.end())->count()));
  RecordProperty("slowest_control_us", std::to_string(std::max_element(controls.begin(), controls.end())->count()));
}

}  // namespace
}  // namespace quintava::platform
