#pragma once
// A cpp-httplib server on 127.0.0.1 with an ephemeral port, running on its own thread for the
// lifetime of the object. Tests add their routes to `server` before the first request.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace quintava::testing {

// How many requests a loopback server answers on one connection, and how long it keeps an idle one.
struct KeepAlive {
  std::size_t requests = 1;
  std::time_t idle_seconds = 5;
};

class LoopbackServer {
 public:
  // By default one request per connection: a connection the client keeps open would hold the server
  // open at its stop until the idle time ends. A server that keeps connections (as real services do)
  // must outlive its clients' connections for a quick stop.
  explicit LoopbackServer(std::unique_ptr<httplib::Server> owned = std::make_unique<httplib::Server>(),
                          KeepAlive keep_alive = {})
      : owned_(std::move(owned)), server(*owned_) {
    server.set_keep_alive_max_count(keep_alive.requests);
    server.set_keep_alive_timeout(keep_alive.idle_seconds);
    // On a kept-alive connection, an answer written in two pieces would wait for the client's delayed
    // acknowledgement of the first (40 ms) before sending the second; services send them at once.
    if (keep_alive.requests > 1) server.set_tcp_nodelay(true);
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // A stop before the accept loop runs would be lost.
    while (!server.is_running()) std::this_thread::yield();
  }
  ~LoopbackServer() {
    server.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "", const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> owned_;

 public:
  httplib::Server& server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on: bound once and released again.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace quintava::testing
