// A sound server takes connections from a short queue (PulseAudio's holds five) and refuses the rest
// at once while it is busy, or before it has started: the start's probe and the connections of the
// recordings try again for a moment instead of taking the server for missing.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/linux/pulse_connection.h"
#include "platform/linux/session_probe.h"
#include "sound_server.h"
#include "testing/settings_test_support.h"

namespace quintava {
namespace {

using namespace std::chrono_literals;
using platform::lnx::PulseConnection;

// Connections that wait in the queue of the socket at `path` until it is full; empty when the queue
// never filled (the server took them).
class FullQueue {
 public:
  explicit FullQueue(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    for (int i = 0; i < 256; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        waiting_.push_back(fd);
        continue;
      }
      const bool full = errno == EAGAIN;
      ::close(fd);
      if (!full) break;
      full_ = true;
      return;
    }
  }
  ~FullQueue() {
    for (int fd : waiting_) ::close(fd);
  }
  bool full() const { return full_; }

 private:
  std::vector<int> waiting_;
  bool full_ = false;
};

TEST(BusySoundServer, AConnectionRefusedWhileTheServerIsBusyIsTriedAgain) {
  QUINTAVA_NEEDS_SOUND_SERVER();
  testing_support::TempDir root;
  lnx_test::PrivateSoundServer server(root.path(), {});
  ASSERT_TRUE(server.start()) << server.log();
  for (const bool probe : {true, false}) {
    SCOPED_TRACE(probe ? "the start's probe" : "a recording's connection");
    server.pause();
    FullQueue queue(server.socket());
    ASSERT_TRUE(queue.full());
    std::jthread busy_moment([&server] {
      std::this_thread::sleep_for(100ms);
      server.resume();
    });
    if (probe) {
      EXPECT_EQ(platform::lnx::probe_sound_server(2s), std::nullopt);
    } else {
      auto opened = PulseConnection::open("Quintava", platform::lnx::deadline_in(5s));
      EXPECT_TRUE(std::holds_alternative<std::unique_ptr<PulseConnection>>(opened)) << std::get<std::string>(opened);
    }
  }
}

// The tries: a refusal is tried again with growing pauses until the patience ends; any other
// answer ends them.
TEST(BusySoundServer, OnlyARefusalIsTriedAgainAndOnlyForAWhile) {
  struct Case {
    std::vector<int> answers;  // the attempts' codes, the last one repeated
    int expected;
    std::size_t tries;  // at most, for the last case: a slow machine's pauses take longer
  };
  const std::vector<Case> cases = {
      {{PA_OK}, PA_OK, 1},
      {{PA_ERR_CONNECTIONREFUSED, PA_ERR_CONNECTIONREFUSED, PA_OK}, PA_OK, 3},
      {{PA_ERR_ACCESS}, PA_ERR_ACCESS, 1},
      {{PA_ERR_CONNECTIONREFUSED, PA_ERR_TIMEOUT}, PA_ERR_TIMEOUT, 2},
      // 10 + 20 + 40 + 80 + 160 + 320 ms of pauses fit in the patience; the next would not.
      {{PA_ERR_CONNECTIONREFUSED}, PA_ERR_CONNECTIONREFUSED, 7},
  };
  for (const auto& c : cases) {
    std::size_t tries = 0;
    const int code = platform::lnx::connect_while_refused(
        [&] { return c.answers[std::min(tries++, c.answers.size() - 1)]; }, platform::lnx::deadline_in(10s));
    EXPECT_EQ(code, c.expected);
    if (c.expected == PA_ERR_CONNECTIONREFUSED) {
      EXPECT_GT(tries, 2u);
      EXPECT_LE(tries, c.tries);
    } else {
      EXPECT_EQ(tries, c.tries);
    }
  }
}

}  // namespace
}  // namespace quintava
