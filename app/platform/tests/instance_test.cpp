// The single instance's socket, with socket clients of the test's own: a later start is answered
// while idle connections wait, idle connections are closed, a label the program refuses gets no
// answer, and a signal during a request does not lose it.
#include "platform/instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "testing/settings_test_support.h"

namespace quintava::platform {
namespace {

using namespace std::chrono_literals;

class InstanceSocket : public ::testing::Test {
 protected:
  // The process's threads.
  static std::set<pid_t> threads() {
    std::set<pid_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
      ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return ids;
  }

  void SetUp() override {
    const auto before = threads();
    auto served = serve_hand_over(data_dir_, [this](const std::string& label) {
      std::lock_guard guard(lock_);
      asked_.push_back(label);
      return label == "settings";
    });
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<HandOverService>>(served)) << std::get<std::string>(served);
    service_ = std::get<std::unique_ptr<HandOverService>>(std::move(served));
    for (pid_t id : threads())
      if (!before.contains(id)) service_thread_ = id;
  }

  // A connection to the socket, or -1 (a full backlog refuses it at once).
  int connect_client() {
    const std::string path = socket_path();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The socket file the service made in the runtime folder.
  std::string socket_path() const {
    for (const auto& entry : std::filesystem::directory_iterator(runtime_.path()))
      if (entry.path().extension() == ".sock") return entry.path().string();
    return {};
  }

  // What the other end sends until it closes; nothing when it stays open for 30 s (a hang guard).
  static std::optional<std::string> read_until_closed(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[64];
      const auto got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }

  std::vector<std::string> asked() {
    std::lock_guard guard(lock_);
    return asked_;
  }

  testing_support::TempDir runtime_;
  testing_support::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  testing_support::TempDir data_;
  std::filesystem::path data_dir_ = data_.path();
  std::mutex lock_;
  std::vector<std::string> asked_;
  std::unique_ptr<HandOverService> service_;
  pid_t service_thread_ = 0;  // the thread that serves the socket
};

TEST_F(InstanceSocket, ALaterStartIsAnsweredWhileIdleConnectionsWaitAndTheIdleOnesAreClosed) {
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i)
    if (const int fd = connect_client(); fd >= 0) idle.push_back(fd);
  ASSERT_FALSE(idle.empty());

  EXPECT_TRUE(ask_running_instance_to_show(data_dir_, "settings", 30s));
  EXPECT_EQ(asked(), std::vector<std::string>{"settings"});
  // Every idle connection is closed by the service, having received nothing.
  for (const int fd : idle) {
    EXPECT_EQ(read_until_closed(fd), "");
    ::close(fd);
  }
}

TEST_F(InstanceSocket, ALabelTheProgramRefusesGetsNoAnswer) {
  EXPECT_FALSE(ask_running_instance_to_show(data_dir_, "offer", 0ms));
  EXPECT_EQ(asked(), std::vector<std::string>{"offer"});
  // Neither does a line that is no request, or one that never ends.
  for (const std::string& sent : {std::string("hello\n"), std::string(300, 'x')}) {
    const int fd = connect_client();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
    EXPECT_EQ(read_until_closed(fd), "");
    ::close(fd);
  }
  EXPECT_EQ(asked(), std::vector<std::string>{"offer"});
}

std::atomic<int> signals_taken{0};
extern "C" void take_signal(int) { ++signals_taken; }

// A signal that reaches the service while it waits for the rest of a request (its wait ends with
// EINTR) loses nothing: the request is answered once its line is whole.
TEST_F(InstanceSocket, ASignalDuringARequestDoesNotLoseIt) {
  struct sigaction action {};
  action.sa_handler = take_signal;
  sigemptyset(&action.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);  // no SA_RESTART: waits end with EINTR
  ASSERT_NE(service_thread_, 0);

  const int fd = connect_client();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "show sett", 9, MSG_NOSIGNAL), 9);
  // Signals at the service's thread, each taken before the next, while it waits for the rest.
  for (int i = 0; i < 20; ++i) {
    const int before = signals_taken;
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), service_thread_, SIGUSR1), 0);
    for (int spin = 0; spin < 10000 && signals_taken == before; ++spin) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(signals_taken.load(), 20);
  ASSERT_EQ(::send(fd, "ings\n", 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(read_until_closed(fd), "shown\n");
  ::close(fd);
  ::sigaction(SIGUSR1, &saved, nullptr);
}

}  // namespace
}  // namespace quintava::platform
