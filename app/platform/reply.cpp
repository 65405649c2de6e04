/*
 * Sees that a command is answered once: the first answer sets a flag in the shared state and is
 * sent, and later ones return false.
 */
#include <atomic>

#include "platform/page_host.h"

namespace quintava::platform {

struct Reply::State {
  std::string command;
  Sender send;
  TextSender send_text;
  std::atomic<bool> answered{false};

  bool answer(bool ok, const nlohmann::json& value) {
    // The exchange tests and sets in one step, so of two threads answering at once only one sends.
    if (answered.exchange(true)) return false;
    if (send) send(ok, value);
    return true;
  }

  ~State() {
    // Runs when the last holder lets go, so a forgotten command still gets an error.
    if (!answered.load()) answer(false, "Command " + command + " was dropped without an answer");
  }
};

Reply::Reply(std::string command, Sender send, TextSender send_text)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->send = std::move(send);
  state_->send_text = std::move(send_text);
}

bool Reply::resolve(const nlohmann::json& value) const { return state_ && state_->answer(true, value); }

bool Reply::resolve_serialized(std::string json_text) const {
  if (!state_) return false;
  if (state_->send_text) {
    if (state_->answered.exchange(true)) return false;
    state_->send_text(std::move(json_text));
    return true;
  }
  // With exceptions off, bad text gives a discarded value, which becomes a rejection.
  auto value = nlohmann::json::parse(json_text, nullptr, false);
  if (value.is_discarded()) return reject("Command " + state_->command + " gave an answer that is not JSON");
  return resolve(value);
}

bool Reply::reject(const nlohmann::json& error) const { return state_ && state_->answer(false, error); }

// A reply without state counts as answered.
bool Reply::answered() const { return !state_ || state_->answered.load(); }

}  // namespace quintava::platform
