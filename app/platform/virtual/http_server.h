#pragma once
// The page host's HTTP/1.1 server on 127.0.0.1: event-driven (Boost.Beast on Boost.Asio), so that
// neither slow nor idle connections nor open event streams hold a thread. Every request is decided
// from its start line and headers alone (the router); a request that is refused is answered
// without its body being read. Limits bound the header block, each body, the time a request may
// take, and the connections open at once, so no local client can exhaust the server.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quintava::platform::http {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;    // decoded ("+" reads as a space)
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;  // read only after the router accepted the request

  // How often header `name` (any case) occurs; its first value (empty when absent).
  std::size_t header_count(std::string_view name) const;
  std::string header(std::string_view name) const;
  // The first query parameter `name` (empty when absent).
  std::string param(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The source of one event stream (server-sent events). The connection sends whatever take() gives,
// whenever the source wakes it, and keeps the stream open with a comment line while idle.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // The stream's header is sent; `wake` (callable from any thread, at any time) makes the
  // connection call take() soon.
  virtual void start(std::function<void()> wake) = 0;
  // The text to send now (empty: nothing yet), or nothing when the stream is to end.
  virtual std::optional<std::string> take() = 0;
  // Text taken but not delivered because the client stopped reading or went away.
  virtual void put_back(std::string text) = 0;
  // The connection is gone; called once.
  virtual void closed() = 0;
};

// What to do with a request, decided from its start line and headers.
struct Route {
  enum class Kind {
    answer,  // answer `response` at once; a body the request carries is never read
    read,    // read the body (at most `body_limit` bytes, else 413), then answer handle(request)
    stream,  // answer 200 with an event stream fed by `stream`
  };
  Kind kind = Kind::answer;
  Response response;
  std::size_t body_limit = 0;
  bool blocking = false;  // `handle` may wait: it runs on the server's worker threads
  std::function<Response(Request&)> handle;
  std::shared_ptr<StreamSource> stream;

  // For `read`: what to answer when the body is over the limit (`too_large`) or does not arrive
  // whole (the answer is then not sent); none: a plain 413.
  std::function<Response(bool too_large)> body_failed;

  static Route answer(Response response);
  static Route read(std::size_t body_limit, std::function<Response(Request&)> handle, bool blocking = false);
  static Route open(std::shared_ptr<StreamSource> stream);
};

using Router = std::function<Route(const Request&)>;

struct Limits {
  std::size_t header_bytes = 8 * 1024;  // the start line and header block together
  std::size_t header_fields = 64;
  // A request's header must arrive whole within this time once its first byte came (for a new
  // connection: once it was accepted); a kept-alive connection may wait `idle_time` for that byte.
  std::chrono::milliseconds header_time{5000};
  std::chrono::milliseconds idle_time{30000};
  // A body must keep this rate after a grace time: by t seconds into it, (t - grace) * rate bytes.
  std::chrono::milliseconds body_grace{5000};
  std::size_t body_rate = 32 * 1024;  // bytes per second
  // A response (or one write to an event stream) that the client does not take within this time
  // ends the connection.
  std::chrono::milliseconds write_time{10000};
  // An event stream with nothing to send writes a comment line this often.
  std::chrono::milliseconds stream_keep_alive{10000};
  // After a refusal the server reads and drops at most this much of what the client still sends,
  // for at most `linger_time`, so the client can read the answer, then closes.
  std::size_t linger_bytes = 256 * 1024;
  std::chrono::milliseconds linger_time{2000};
  // Connections open at once, and connections of one peer address waiting for a request header
  // or closing after their last answer. Over either cap the oldest of those waiting connections
  // is closed (without one, the new connection is).
  std::size_t max_connections = 4096;
  std::size_t max_waiting_per_peer = 1024;
  int io_threads = 2;
  int workers = 4;  // threads for blocking handlers
};

// The connection cap that fits this process's limit on open files: at most `wanted`, and at most
// three quarters of the limit, so the rest of the program keeps files to open.
std::size_t connection_cap(std::size_t wanted);

// Percent-decodes `text`; with `plus_is_space`, "+" reads as a space (query strings). Invalid
// escapes stay as they are.
std::string percent_decode(std::string_view text, bool plus_is_space);

class Server {
 public:
  // Listens on 127.0.0.1 at a port chosen now; nothing when it cannot.
  static std::unique_ptr<Server> listen(Limits limits = {});
  // Serves the connections with `router` on threads of its own, until stop(); once.
  void serve(Router router);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  // Closes every connection and the listener and waits for the server's threads.
  void stop();
  // Connections open now (for tests).
  std::size_t open_connections() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A response whose body is `value` as JSON.
Response json_response(int status, const std::string& json_text);

}  // namespace quintava::platform::http
