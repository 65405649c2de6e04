#include "shell/history_commands.h"

#include "records/history.h"

namespace quintava {

Task<Answer> get_history() {
  auto read = [] { return history_reply(); };
  std::string reply = co_await run_blocking(std::move(read));
  co_return SerializedJson{std::move(reply)};
}

Task<Answer> delete_history(std::optional<std::string> id) {
  auto write = [id = std::move(id)] { return delete_history_entries(id); };
  const std::optional<std::string> error = co_await run_blocking(std::move(write));
  co_return done_or(error);
}

}  // namespace quintava
