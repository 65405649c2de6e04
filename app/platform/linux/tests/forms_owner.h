#pragma once
// The tests' own clipboard owner (clipboard_owner/), another application that owns the CLIPBOARD
// with several forms at once, or a hung or endless one.
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/tests/x_desktop.h"
#include "testing/settings_test_support.h"

namespace quintava::testing {

// Owns the CLIPBOARD with `forms` (target -> bytes), with the program's `options` (--silent,
// --endless TARGET, --trickle TARGET), until another owner takes it or the test drops it.
class FormsOwner {
 public:
  FormsOwner(const std::map<std::string, std::string>& forms, const std::vector<std::string>& options = {})
      : child_(arguments(forms, options)) {}

  // Waits until it owns the CLIPBOARD.
  bool ready() {
    std::string line;
    for (;;) {
      pollfd fd{child_.output(), POLLIN, 0};
      char c = 0;
      if (::poll(&fd, 1, 20000) <= 0 || ::read(child_.output(), &c, 1) != 1) return false;
      if (c != '\n') {
        line += c;
      } else if (line == "ready") {
        return true;
      } else {
        line.clear();
      }
    }
  }
  // The increments of its endless or trickling form it sent, once it has ended (another owner took
  // the CLIPBOARD); nothing when it does not end.
  std::optional<int> increments_sent() {
    if (!child_.wait(20000ms)) return std::nullopt;
    std::istringstream lines(child_.read_all());
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += line == "increment";
    return count;
  }

 private:
  std::vector<std::string> arguments(const std::map<std::string, std::string>& forms,
                                     const std::vector<std::string>& options) {
    std::vector<std::string> argv{QUINTAVA_CLIPBOARD_OWNER};
    argv.insert(argv.end(), options.begin(), options.end());
    int n = 0;
    for (const auto& [target, bytes] : forms) {
      const auto file = folder_.path() / ("form" + std::to_string(n++));
      std::ofstream(file, std::ios::binary) << bytes;
      argv.push_back(target + "=" + file.string());
    }
    return argv;
  }

  testing_support::TempDir folder_;
  Child child_;
};

}  // namespace quintava::testing
