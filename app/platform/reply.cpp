#include <atomic>

#include "platform/page_host.h"

namespace quintava::platform {

struct Reply::State {
  std::string command;
  Sender send;
  std::atomic<bool> answered{false};

  bool answer(bool ok, const nlohmann::json& value) {
    if (answered.exchange(true)) return false;
    if (send) send(ok, value);
    return true;
  }

  ~State() {
    if (!answered.load()) answer(false, "Command " + command + " was dropped without an answer");
  }
};

Reply::Reply(std::string command, Sender send)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->send = std::move(send);
}

bool Reply::resolve(const nlohmann::json& value) const { return state_ && state_->answer(true, value); }

bool Reply::reject(const nlohmann::json& error) const { return state_ && state_->answer(false, error); }

bool Reply::answered() const { return !state_ || state_->answered.load(); }

}  // namespace quintava::platform
