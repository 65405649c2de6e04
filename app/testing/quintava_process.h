#pragma once
// The quintava program as a child process with a private data folder, and its control surface.
// The includer defines QUINTAVA_EXECUTABLE, the path of the program.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/settings_test_support.h"
#include "testing/wait.h"

namespace quintava::testing {

// The folders of one private installation under `root`.
struct Installation {
  std::filesystem::path root;
  std::filesystem::path data_dir() const { return root / "config" / "Quintava" / "Quintava" / "config"; }
  std::filesystem::path models_dir() const { return root / "config" / "Quintava" / "Quintava" / "data" / "models"; }
};

class Program {
 public:
  // Starts the program (this build's, or the one at `executable`); its standard output and error go
  // to files under the installation's root. `environment` is set after the defaults (the virtual
  // desktop, the installation's folders); a name with an empty value is unset.
  Program(const Installation& where, std::string name,
          const std::vector<std::pair<std::string, std::string>>& environment = {},
          const std::string& executable = QUINTAVA_EXECUTABLE)
      : where_(where) {
    out_ = where.root / (name + ".out");
    err_ = where.root / (name + ".err");
    std::filesystem::create_directories(where.root / "run");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_CONFIG_HOME", (where.root / "config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (where.root / "data").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (where.root / "run").c_str(), 1);
      ::setenv("QUINTAVA_PLATFORM", "virtual", 1);  // driven through the virtual desktop's control surface
      for (const auto& [name, value] : environment) {
        if (value.empty()) {
          ::unsetenv(name.c_str());
        } else {
          ::setenv(name.c_str(), value.c_str(), 1);
        }
      }
      ::dup2(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Program() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(10));
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Whether the process still runs: an exit is noticed as soon as it happens, not only by wait_exit.
  bool running() {
    if (!code_ && pid_ > 0) wait_exit(std::chrono::milliseconds(0));
    return !code_ && pid_ > 0;
  }
  pid_t pid() const { return pid_; }

  // The exit code once the process has ended within `limit`; nothing while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!code_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      else if (std::chrono::steady_clock::now() > deadline)
        break;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return code_;
  }

  void signal(int number) const { ::kill(pid_, number); }

  // Waits until the page host has written its file, answers on its port and shows the tray that
  // the setup hook builds.
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && running()) {
      auto file = host_file();
      if (file.is_object() && file.contains("port")) {
        httplib::Client client("127.0.0.1", file["port"].get<int>());
        if (auto answer = client.Get("/__control/tray", bearer(file))) {
          if (answer->status != 200) return false;
          const auto tray = nlohmann::json::parse(answer->body, nullptr, false);
          if (tray.is_object() && tray.contains("items") && !tray["items"].empty()) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      wait_exit(std::chrono::milliseconds(0));
    }
    return false;
  }

  // A control request; nothing when the program did not answer.
  std::optional<nlohmann::json> control(const std::string& method, const std::string& path,
                                        const nlohmann::json& body = nlohmann::json::object()) {
    auto file = host_file();
    if (!file.is_object()) return std::nullopt;
    httplib::Client client("127.0.0.1", file["port"].get<int>());
    client.set_read_timeout(std::chrono::seconds(30));
    auto answer = method == "GET" ? client.Get(path, bearer(file))
                                  : client.Post(path, bearer(file), body.dump(), "application/json");
    if (!answer || answer->status != 200) return std::nullopt;
    return nlohmann::json::parse(answer->body, nullptr, false);
  }

  std::optional<nlohmann::json> window(const std::string& label) {
    auto all = control("GET", "/__control/windows");
    if (!all) return std::nullopt;
    for (const auto& w : *all)
      if (w["label"] == label) return w;
    return std::nullopt;
  }

  std::string out() const { return testing_support::read_file(out_); }
  std::string err() const { return testing_support::read_file(err_); }

 private:
  nlohmann::json host_file() const {
    return nlohmann::json::parse(testing_support::read_file(where_.data_dir() / "page-host.json"), nullptr, false);
  }
  static httplib::Headers bearer(const nlohmann::json& file) {
    return {{"Authorization", "Bearer " + file.value("control", std::string())}};
  }

  Installation where_;
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// Waits until `path` exists; false when `limit` passed first.
inline bool wait_for_file(const std::filesystem::path& path,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return wait_until([&] { return std::filesystem::exists(path); }, limit);
}

// The files under a folder, relative to it, with their contents.
inline std::vector<std::pair<std::string, std::string>> folder_contents(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != decltype(it)(); ++it)
    if (it->is_regular_file())
      files.emplace_back(std::filesystem::relative(it->path(), folder).string(), testing_support::read_file(it->path()));
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace quintava::testing
