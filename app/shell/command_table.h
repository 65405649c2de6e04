#pragma once
// The program's commands: the pages call them by name with one JSON object of named arguments and
// get one answer, a JSON value or an error text. Each row of the table names a command and binds a
// handler to the arguments it reads, in their reading order:
//
//   command_row("key_status", key_status, PageArg<std::string>{"provider"})
//
// A handler that answers at once runs on the event loop; a handler that is a task (it answers a
// Task<Answer>) is started on the task executor, where it reads its arguments and runs to its end.
// A page argument is read from the payload's member of that key, without coercion; the
// application handle and the application state come from the call and never fail. The first
// argument that cannot be read rejects the call, and the handler does not run.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "common/runtime.h"
#include "platform/page_host.h"
#include "records/keyring_lane.h"
#include "shell/app_state.h"

namespace quintava {

// A command's failure: the text that the page shows, unchanged.
struct Rejection {
  std::string text;
  bool operator==(const Rejection&) const = default;
};

// A reply value already written as JSON text on one line, as the records' own compact writer
// writes it: a large list goes to the page without being read into a value and written again.
struct SerializedJson {
  std::string text;
  bool operator==(const SerializedJson&) const = default;
};

// A command's answer: its reply value (null for nothing), its rejection, or its value as text.
using Answer = std::variant<nlohmann::json, Rejection, SerializedJson>;

// Null when `error` is empty, else the rejection with its text.
Answer done_or(const std::optional<std::string>& error);

enum class Runs { now, task };

// One call as a command sees it.
struct CommandCall {
  std::string name;
  platform::Payload payload;
  AppHandle app;
  AppState state;
};

// Reads the arguments and runs the handler: at once, or as a task.
using NowRunner = std::function<Answer(const CommandCall&)>;
using TaskRunner = std::function<Task<Answer>(CommandCall)>;

struct CommandRow {
  std::string name;
  std::variant<NowRunner, TaskRunner> run;

  Runs runs() const { return run.index() == 0 ? Runs::now : Runs::task; }
};

using CommandTable = std::vector<CommandRow>;

// Argument kinds: a required page argument, an optional one (a missing member and null both give
// nothing), the application handle and the application state.
template <class T>
struct PageArg {
  std::string_view key;
};
template <class T>
struct OptionalArg {
  std::string_view key;
};
struct AppArg {};
struct StateArg {};

// Where the member of page argument `key` stands in the payload: the member, nothing (an optional
// argument that is missing or null), or the argument error text.
std::variant<const nlohmann::json*, std::nullopt_t, std::string> find_page_argument(const CommandCall& call,
                                                                                     std::string_view key,
                                                                                     bool optional);

// "invalid args `KEY` for command `NAME`: " followed by the detail.
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);

// Reads the arguments of one call in order and keeps the first error; after it, nothing more is read.
class ArgumentReader {
 public:
  explicit ArgumentReader(const CommandCall& call) : call_(call) {}
  // The first argument error; null while every argument could be read.
  const std::string* error() const { return failed_ ? &error_ : nullptr; }

  template <class T>
  T read(const PageArg<T>& arg) {
    if (failed_) return T{};
    auto found = find_page_argument(call_, arg.key, false);
    if (auto* text = std::get_if<std::string>(&found)) return fail<T>(std::move(*text));
    return convert<T>(*std::get<const nlohmann::json*>(found), arg.key);
  }

  template <class T>
  std::optional<T> read(const OptionalArg<T>& arg) {
    if (failed_) return std::nullopt;
    auto found = find_page_argument(call_, arg.key, true);
    if (auto* text = std::get_if<std::string>(&found)) return fail<std::optional<T>>(std::move(*text));
    if (std::holds_alternative<std::nullopt_t>(found)) return std::nullopt;
    return convert<T>(*std::get<const nlohmann::json*>(found), arg.key);
  }

  // The settings record of save_settings: read whole by the settings' own argument reader.
  Settings read(const PageArg<Settings>& arg);

  AppHandle read(AppArg) const { return call_.app; }
  AppState read(StateArg) const { return call_.state; }

 private:
  template <class T>
  T fail(std::string text) {
    failed_ = true;
    error_ = std::move(text);
    return T{};
  }

  template <class T>
  T convert(const nlohmann::json& value, std::string_view key) {
    auto read = json::from_value<T>(value);
    if (!read) return fail<T>(argument_error(call_.name, key, read.error));
    return std::move(*read.value);
  }

  const CommandCall& call_;
  bool failed_ = false;
  std::string error_;
};

namespace command_detail {

template <class T>
inline constexpr bool is_task = false;
template <class T>
inline constexpr bool is_task<Task<T>> = true;

// A task row's body: a coroutine of its own that owns the call (a lambda coroutine that owns its
// captures is miscompiled by g++ 12).
template <class Handler, class... Specs>
Task<Answer> run_task(Handler handler, CommandCall call, Specs... specs) {
  ArgumentReader reader(call);
  // A braced list is evaluated left to right: the arguments are read in their order.
  std::tuple arguments{reader.read(specs)...};
  if (reader.error()) co_return Rejection{*reader.error()};
  co_return co_await std::apply(handler, std::move(arguments));
}

// An answer-at-once handler's call on the keyring's lane, with copies of its arguments.
template <class Handler, class... Args>
Task<Answer> run_on_keyring(Handler handler, Args... args) {
  auto work = [handler = std::move(handler), ... args = std::move(args)]() -> Answer { return handler(args...); };
  co_return co_await run_on_keyring_lane(std::move(work));
}

}  // namespace command_detail

// A handler that answers at once but waits on the credential store, made a task handler that runs it
// on the keyring's lane: a store that does not answer (a daemon that hangs, one that asks for its
// password) holds neither the event loop, which draws every window, nor the shared blocking pool.
template <class Handler>
auto on_keyring_lane_command(Handler handler) {
  return [handler](auto... args) { return command_detail::run_on_keyring(handler, std::move(args)...); };
}

// A row whose handler takes the arguments of `specs`, read in their order; a task row when the
// handler answers a Task<Answer>.
template <class Handler, class... Specs>
CommandRow command_row(std::string name, Handler handler, Specs... specs) {
  using Result = decltype(std::apply(handler, std::tuple{std::declval<ArgumentReader&>().read(specs)...}));
  if constexpr (command_detail::is_task<Result>) {
    TaskRunner run = [handler, specs...](CommandCall call) {
      return command_detail::run_task(handler, std::move(call), specs...);
    };
    return {std::move(name), std::move(run)};
  } else {
    NowRunner run = [handler, specs...](const CommandCall& call) -> Answer {
      ArgumentReader reader(call);
      std::tuple arguments{reader.read(specs)...};
      if (reader.error()) return Rejection{*reader.error()};
      return std::apply(handler, std::move(arguments));
    };
    return {std::move(name), std::move(run)};
  }
}

// Whether a page of window `window` may call the program command `command` (the pages' permission
// set says which commands each page may call).
using CommandCheck = std::function<bool(std::string_view command, std::string_view window)>;

// What a call runs with: the running application, its state, the executor of the task commands,
// and the check of the calling window's permissions.
struct CommandContext {
  AppHandle app;
  AppState state;
  boost::asio::any_io_executor tasks;
  CommandCheck allowed;
};

// Answers one call of a program command. A call that its window may not make is refused with
// "Command NAME not allowed by ACL" (answers true). A name of the table runs at once on the calling
// thread or as a task on the context's executor (the task owns the whole call), and the call is
// answered once, by the command; answers true. An unknown name is left unanswered: answers false.
bool invoke_handler(const CommandTable& table, const CommandContext& context, platform::CommandRequest request);

// The page host's command handler over `table`: every page call of a program command goes to
// invoke_handler with the running application (held weakly, so the host does not own itself).
platform::CommandHandler make_command_handler(CommandTable table, std::weak_ptr<platform::PageHost> app,
                                              AppState state, boost::asio::any_io_executor tasks,
                                              CommandCheck allowed);

}  // namespace quintava
