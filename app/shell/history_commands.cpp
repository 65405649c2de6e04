/*
 * Each command packs its work into a closure, hands it to run_blocking and resumes with the
 * result: the two reads pass on ready JSON text, the delete an optional error.
 */
#include "shell/history_commands.h"

#include "records/history.h"
#include "records/history_view.h"

namespace quintava {

Task<Answer> get_history() {
  auto read = [] { return history_reply(); };
  std::string reply = co_await run_blocking(std::move(read));
  co_return SerializedJson{std::move(reply)};
}

Task<Answer> history_page(std::uint64_t from, std::uint64_t count, std::optional<std::string> query,
                          std::optional<double> since) {
  // The closure owns the moved query, so the read on the pool does not refer to this coroutine's
  // parameters.
  auto read = [ask = HistoryPageAsk{from, count, std::move(query), since}] {
    return history_page_reply(*history_view(), ask);
  };
  std::string reply = co_await run_blocking(std::move(read));
  co_return SerializedJson{std::move(reply)};
}

Task<Answer> delete_history(std::optional<std::string> id) {
  auto write = [id = std::move(id)] { return delete_history_entries(id); };
  const std::optional<std::string> error = co_await run_blocking(std::move(write));
  co_return done_or(error);
}

}  // namespace quintava
