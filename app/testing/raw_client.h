#pragma once
// A plain TCP client on 127.0.0.1 for tests that must send exactly the bytes they choose (partial
// headers, slow drips, endless bodies) and watch what the server does with the connection. No
// threads: each call polls its one socket, with a limit that only bounds a failing test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quintava::testing {

class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends all of `data`, waiting while the socket is full; false once the connection fails.
  bool send(std::string_view data) {
    while (!data.empty()) {
      auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends what the socket takes now without waiting; false once the connection fails.
  bool send_some(std::string_view data, std::size_t& sent) {
    sent = 0;
    auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    sent = static_cast<std::size_t>(n);
    return true;
  }

  // Whether something (data or the end) can be read now or within `wait`.
  bool readable(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

  // Reads until `done(received)` holds, the server ends the connection or `limit` passes; answers
  // everything received so far on this client.
  const std::string& read_until(const std::function<bool(const std::string&)>& done,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done(received_) && !ended_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable(left)) break;
      char buffer[16384];
      auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) ended_ = true;
      else received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  const std::string& read_until(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return read_until([text](const std::string& got) { return got.find(text) != std::string::npos; }, limit);
  }

  // Whether the server ended the connection (read to its end) within `limit`.
  bool ended(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    read_until([](const std::string&) { return false; }, limit);
    return ended_;
  }

  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool ended_ = false;
};

}  // namespace quintava::testing
