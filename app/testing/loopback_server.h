#pragma once
// A cpp-httplib server on 127.0.0.1 with an ephemeral port, running on its own thread for the
// lifetime of the object. Tests add their routes to `server` before the first request.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

namespace quintava::testing {

class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> owned = std::make_unique<httplib::Server>())
      : owned_(std::move(owned)), server(*owned_) {
    // One request per connection: a kept-alive connection would hold the server open at its stop.
    server.set_keep_alive_max_count(1);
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
