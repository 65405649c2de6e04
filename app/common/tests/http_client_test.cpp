#include "common/http_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "testing/gate.h"
#include "testing/loopback_server.h"
#include "testing/private_ca.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoopbackServer;

TEST(HttpClientTest, PostJsonSendsBearerAndBodyAndReturnsAnyStatus) {
  LoopbackServer fake;
  std::string auth, type, body;
  fake.server.Post("/chat", [&](const httplib::Request& req, httplib::Response& res) {
    auth = req.get_header_value("Authorization");
    type = req.get_header_value("Content-Type");
    body = req.body;
    res.status = 500;
    res.set_content("server fell over", "text/plain");
  });

  auto result = post_json(fake.url("/chat"), "sk-test", {{"model", "m"}, {"n", 1}});

  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.response->status, 500);
  EXPECT_EQ(result.response->body, "server fell over");
  EXPECT_EQ(auth, "Bearer sk-test");
  EXPECT_EQ(type, "application/json");
  EXPECT_EQ(nlohmann::json::parse(body), (nlohmann::json{{"model", "m"}, {"n", 1}}));

  // A text that is not UTF-8 is sent with U+FFFD in place of the bad bytes.
  result = post_json(fake.url("/chat"), "sk-test", {{"text", "caf\xE9 ok"}});
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(nlohmann::json::parse(body)["text"], "caf\uFFFD ok");
}

TEST(HttpClientTest, MultipartFormKeepsPartOrderFileNameAndBinaryBytes) {
  LoopbackServer fake;
  std::vector<httplib::MultipartFormData> parts;
  fake.server.Post("/upload", [&](const httplib::Request&, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    reader(
        [&](const httplib::MultipartFormData& part) {
          parts.push_back(part);
          return true;
        },
        [&](const char* data, size_t length) {
          parts.back().content.append(data, length);
          return true;
        });
    res.set_content("{}", "application/json");
  });
  std::string bytes("RIFF\0\x01\xff", 7);

  std::vector<FormPart> form{{"file", bytes, "audio.wav", "audio/wav"}, {"x[]", "a", "", ""}, {"x[]", "b", "", ""}};
  auto result = post_form(fake.url("/upload"), "k", form);

  ASSERT_TRUE(result.ok()) << result.error;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "audio.wav");
  EXPECT_EQ(parts[0].content_type, "audio/wav");
  EXPECT_EQ(parts[0].content, bytes);
  EXPECT_EQ(parts[1].content, "a");
  EXPECT_EQ(parts[2].content, "b");
}

TEST(HttpClientTest, FailuresWithoutAnswerCarryTheClientsDescription) {
  Gate gate;  // outlives the server, whose handlers wait on it
  LoopbackServer slow;
  slow.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  slow.server.Get("/dribble", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) {
        gate.wait();
        return false;
      }
      sink.write("begun", 5);
      return true;
    });
  });
  slow.server.Get("/long", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'x'), "text/plain");
  });
  slow.server.Get("/long-refusal", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(std::string(5000, 'x'), "text/plain");
  });

  struct Case {
    std::string url;
    std::chrono::milliseconds timeout, first_byte, stall;
    std::size_t max_body;
    std::string error;  // a part of the description, when it is ours
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/x";
  for (const Case& c : {Case{closed, 5s, 0ms, 0ms, 0, ""}, Case{slow.url("/slow"), 200ms, 0ms, 0ms, 0, ""},
                        Case{slow.url("/slow"), 0ms, 200ms, 1ms, 0, "no answer arrived for 200 ms"},
                        Case{slow.url("/dribble"), 0ms, 0ms, 200ms, 0, "no data arrived for 200 ms"},
                        Case{"", 5s, 0ms, 0ms, 0, ""}, Case{"ftp://127.0.0.1/x", 5s, 0ms, 0ms, 0, ""}}) {
    HttpRequest request;
    request.url = c.url;
    request.timeout = c.timeout;
    request.first_byte = c.first_byte;
    request.stall = c.stall;
    request.max_body = c.max_body;
    auto result = http_client().send(request);
    EXPECT_FALSE(result.ok()) << c.url;
    EXPECT_FALSE(result.error.empty()) << c.url;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
  gate.open();

  // A body as long as the cap is whole.
  HttpRequest request;
  request.url = slow.url("/long");
  request.max_body = 5000;
  auto result = http_client().send(request);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.response->body.size(), 5000u);
  EXPECT_FALSE(result.response->cut);

  // A longer one is dropped, but its status is still the answer: a success stays a success.
  for (auto [path, status] : {std::pair{"/long", 200}, std::pair{"/long-refusal", 503}}) {
    request.url = slow.url(path);
    request.max_body = 4999;
    result = http_client().send(request);
    ASSERT_TRUE(result.ok()) << path;
    EXPECT_EQ(result.response->status, status);
    EXPECT_TRUE(result.response->cut) << path;
    EXPECT_EQ(result.response->body, "");
    EXPECT_NE(result.error.find("longer than 4999 bytes"), std::string::npos) << result.error;
  }
}

TEST(HttpClientTest, ABearerWithALineBreakIsNeverSent) {
  LoopbackServer fake;
  int hits = 0;
  fake.server.Post("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });

  auto result = post_json(fake.url("/x"), "key\r\nX-Injected: 1", nlohmann::json::object());

  EXPECT_FALSE(result.ok());
  EXPECT_EQ(hits, 0);
}

TEST(HttpClientTest, AnAddressThatIsNotHttpWithAHostIsRefusedBeforeAnythingIsSent) {
  LoopbackServer fake;
  std::atomic<int> hits = 0;
  fake.server.Post(".*", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  const std::string port = std::to_string(fake.port());

  // An empty base URL once became "/chat", which the client read as the host "chat".
  for (const std::string& url : std::vector<std::string>{"", "   ", "/chat", "127.0.0.1:" + port + "/x", "localhost:" + port + "/x",
                                "ftp://127.0.0.1:" + port + "/x", "http:///x", "https://"}) {
    EXPECT_EQ(url_host(url), std::nullopt) << url;
    auto result = post_json(url, "sk-test", nlohmann::json::object());
    EXPECT_FALSE(result.ok()) << url;
    EXPECT_NE(result.error.find("is not an http or https URL with a host"), std::string::npos) << result.error;
    auto streamed = http_client().stream_get(url, {});
    EXPECT_NE(streamed.error.find("is not an http or https URL with a host"), std::string::npos) << url;
  }
  EXPECT_EQ(hits, 0);

  EXPECT_EQ(url_host("HTTPS://API.Example.COM/openai/v1"), "api.example.com");
  EXPECT_EQ(url_host("http://user:secret@127.0.0.1:" + port + "/v1"), "127.0.0.1");
  EXPECT_EQ(url_host("http://[::1]:8080/v1"), "[::1]");
}

TEST(HttpClientTest, APinnedAddressCarriesAHostNameToLoopback) {
  LoopbackServer fake;
  std::string host;
  fake.server.Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    host = req.get_header_value("Host");
    res.set_content("here", "text/plain");
  });
  http_client().pin_address("pinned.quintava.test", fake.port(), "127.0.0.1");

  HttpRequest request;
  request.url = "http://pinned.quintava.test:" + std::to_string(fake.port()) + "/x";
  auto result = http_client().send(request);

  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.response->body, "here");
  EXPECT_EQ(host, "pinned.quintava.test:" + std::to_string(fake.port()));
}

TEST(HttpClientTest, ConcurrentRequestsGetTheirOwnAnswersAndLaterOnesReuseAConnection) {
  LoopbackServer fake;
  fake.server.set_keep_alive_max_count(1000);
  fake.server.set_keep_alive_timeout(1);  // bounds the server's stop while the client holds connections
  std::mutex mutex;
  std::set<int> client_ports;
  fake.server.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      client_ports.insert(req.remote_port);
    }
    res.set_content(req.body, "text/plain");
  });
  auto echo = [&](HttpClient& client, const std::string& text) {
    HttpRequest request;
    request.method = "POST";
    request.url = fake.url("/echo");
    request.body = text;
    auto result = client.send(request);
    return result.ok() && result.response->status == 200 && result.response->body == text;
  };

  HttpClient client;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        if (!echo(client, std::to_string(t) + "-" + std::to_string(i))) ++wrong;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);

  // One request after another goes over the connection that the first one opened.
  {
    std::lock_guard lock(mutex);
    client_ports.clear();
  }
  EXPECT_TRUE(echo(client, "first"));
  EXPECT_TRUE(echo(client, "second"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(client_ports.size(), 1u);
}

TEST(HttpClientTest, AStopRequestEndsAWaitingRequest) {
  Gate gate;  // outlives the server, whose handlers wait on it
  LoopbackServer fake;
  fake.server.Get("/wait", [&](const httplib::Request&, httplib::Response&) { gate.wait(); });
  std::stop_source stop;
  HttpRequest request;
  request.url = fake.url("/wait");
  request.stop = stop.get_token();
  stop.request_stop();

  auto result = http_client().send(request);

  EXPECT_FALSE(result.ok());
  gate.open();
}

// A self-signed certificate for 127.0.0.1: the client must refuse it.
struct SelfSigned {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SelfSigned() {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(HttpClientTest, TlsVerificationRefusesAnUntrustedCertificate) {
  SelfSigned identity;
  LoopbackServer fake(std::make_unique<httplib::SSLServer>(identity.cert, identity.key));
  int hits = 0;
  fake.server.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("secret", "text/plain");
  });

  HttpRequest request;
  request.url = fake.url("/x", "https");
  auto result = http_client().send(request);

  EXPECT_FALSE(result.ok());
  EXPECT_EQ(hits, 0);
  auto streamed = http_client().stream_get(fake.url("/x", "https"), {});
  EXPECT_FALSE(streamed.got_response);
  EXPECT_FALSE(streamed.error.empty());
}

TEST(HttpClientTest, AServerOfAPrivateAuthorityIsTrustedOnlyOnceTheClientTrustsIt) {
  testing::PrivateCa ca;
  LoopbackServer fake(std::make_unique<httplib::SSLServer>(ca.server_cert(), ca.server_key()));
  fake.server.Get("/x", [&](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  HttpClient client;
  HttpRequest request;
  request.url = fake.url("/x", "https");

  EXPECT_FALSE(client.send(request).ok());
  client.set_trusted_authorities(ca.authority_pem());
  auto result = client.send(request);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.response->body, "hello");
  EXPECT_TRUE(client.stream_get(fake.url("/x", "https"), {}).completed);

  // Another authority's server stays refused.
  testing::PrivateCa other;
  LoopbackServer stranger(std::make_unique<httplib::SSLServer>(other.server_cert(), other.server_key()));
  stranger.server.Get("/x", [&](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  request.url = stranger.url("/x", "https");
  EXPECT_FALSE(client.send(request).ok());
}

struct Received {
  int status = 0;
  std::optional<std::uint64_t> length;
  std::string body;
  int calls = 0;
};

StreamHandlers collect(Received& into, bool accept_errors = true) {
  return {[&into, accept_errors](int status, std::optional<std::uint64_t> length) {
            ++into.calls;
            into.status = status;
            into.length = length;
            return accept_errors || (status >= 200 && status < 300);
          },
          [&into](std::string_view piece) {
            into.body.append(piece);
            return true;
          }};
}

TEST(HttpClientTest, StreamGetHandsOverStatusLengthAndEveryPiece) {
  LoopbackServer fake;
  std::string payload(300'000, 'm');
  fake.server.Get("/model.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  fake.server.Get("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/model.bin"); });
  fake.server.Get("/empty", [&](const httplib::Request&, httplib::Response& res) { res.status = 204; });

  for (std::string path : {"/model.bin", "/moved"}) {
    Received got;
    auto result = http_client().stream_get(fake.url(path), collect(got));
    EXPECT_TRUE(result.completed) << path << result.error;
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.length, payload.size());
    EXPECT_EQ(got.body, payload) << path;
  }
  Received empty;
  auto result = http_client().stream_get(fake.url("/empty"), collect(empty));
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(empty.calls, 1);
  EXPECT_EQ(empty.status, 204);
}

TEST(HttpClientTest, StreamGetLetsTheCallerRefuseABadStatus) {
  LoopbackServer fake;
  Received got;

  auto result = http_client().stream_get(fake.url("/missing"), collect(got, false));

  EXPECT_TRUE(result.got_response);
  EXPECT_EQ(result.status, 404);
  EXPECT_TRUE(result.stopped_by_caller);
  EXPECT_FALSE(result.completed);
  EXPECT_TRUE(result.error.empty());
  EXPECT_TRUE(got.body.empty());
}

TEST(HttpClientTest, StreamGetAbortsAfterAStallAndAfterADroppedConnection) {
  Gate gate;  // outlives the server, whose handlers wait on it
  LoopbackServer fake;
  fake.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 gate.wait();
                                 return false;  // the server gives up: the connection drops
                               }
                               sink.write(std::string(100, 'a').data(), 100);
                               return true;
                             });
  });

  Received stalled;
  StreamOptions options;
  options.stall = 300ms;
  auto result = http_client().stream_get(fake.url("/stall"), collect(stalled), options);
  EXPECT_TRUE(result.got_response);
  EXPECT_FALSE(result.completed);
  EXPECT_NE(result.error.find("no data"), std::string::npos) << result.error;
  EXPECT_EQ(stalled.body.size(), 100u);

  gate.open();
  Received dropped;
  result = http_client().stream_get(fake.url("/stall"), collect(dropped));
  EXPECT_TRUE(result.got_response);
  EXPECT_FALSE(result.completed);
  EXPECT_FALSE(result.error.empty());
}

TEST(HttpClientTest, StreamGetWaitsForTheAnswerByItsOwnLimitNotByTheStall) {
  Gate silent;  // outlives the server, whose handler waits on it
  LoopbackServer fake;
  fake.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    silent.wait();
    res.set_content("late", "text/plain");
  });

  // A short stall limit never cuts the wait for the first byte; the first-byte limit does.
  StreamOptions options;
  options.stall = 1ms;
  options.first_byte = 300ms;
  Received nothing;
  auto result = http_client().stream_get(fake.url("/silent"), collect(nothing), options);
  silent.open();

  EXPECT_FALSE(result.got_response);
  EXPECT_EQ(result.error, "no answer arrived for 300 ms");
}

TEST(HttpClientTest, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(reason_phrase(423), "Locked");
  EXPECT_EQ(reason_phrase(299), "");
}

}  // namespace
}  // namespace quintava
