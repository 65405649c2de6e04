/*
 * Takes one page call from its permission check to its answer. The closure from
 * make_command_handler locks the page host and hands the request to invoke_handler, which finds
 * the row and either answers on the calling thread or spawns a coroutine owning the call.
 * Arguments are read inside the row's runner, and a failed read comes back as a Rejection, like a
 * command's own refusal.
 */
#include "shell/command_table.h"

#include <algorithm>
#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "pages/permissions.h"
#include "records/settings_argument.h"

namespace quintava {
namespace {

// The table's names are 6 ("models") to 20 ("set_meeting_template") bytes long.
constexpr std::size_t shortest_name = 6;
// A row with a name outside these bounds is unreachable: invoke_handler gives up on the length
// before it searches, so they must grow with the table.
constexpr std::size_t longest_name = 20;

void answer(const platform::Reply& reply, Answer outcome) {
  if (const auto* value = std::get_if<nlohmann::json>(&outcome))
    reply.resolve(*value);
  else if (auto* text = std::get_if<SerializedJson>(&outcome))
    reply.resolve_serialized(std::move(text->text));
  else
    reply.reject(std::get<Rejection>(outcome).text);
}

// A task command from start to answer; owns the call and its reply.
Task<void> answer_task(TaskRunner run, CommandCall call, platform::Reply reply) {
  Answer outcome = co_await run(std::move(call));
  // Reached only when the command returned; if it threw, the completion handler in invoke_handler
  // rejects instead.
  answer(reply, std::move(outcome));
}

}  // namespace

Answer done_or(const std::optional<std::string>& error) {
  if (error) return Rejection{*error};
  return nlohmann::json();
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

namespace {

std::string bytes_payload_error(const CommandCall& call, std::string_view key) {
  return argument_error(call.name, key,
                        "command " + call.name + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
}

}  // namespace

std::variant<const nlohmann::json*, std::nullopt_t, std::string> find_page_argument(const CommandCall& call,
                                                                                     std::string_view key,
                                                                                     bool optional) {
  const auto* payload = std::get_if<nlohmann::json>(&call.payload);
  if (!payload) return bytes_payload_error(call, key);
  // A payload that is JSON but not an object, such as an array, counts as having no member.
  auto member = payload->is_object() ? payload->find(key) : payload->end();
  const bool missing = member == payload->end();
  // Null means nothing for an optional argument only; for a required one the null itself is
  // returned and its conversion decides.
  if (optional && (missing || member->is_null())) return std::nullopt;
  if (missing)
    return argument_error(call.name, key, "command " + call.name + " missing required key " + std::string(key));
  // Points into the call's own payload, so it is valid only while the call lives unchanged.
  return &*member;
}

Settings ArgumentReader::read(const PageArg<Settings>& arg) {
  // A filler value: the row's runner checks error() before it would call the handler.
  if (failed_) return default_settings();
  const auto* arguments = std::get_if<nlohmann::json>(&call_.payload);
  if (!arguments) return fail<Settings>(bytes_payload_error(call_, arg.key));
  auto read = settings_from_argument(call_.name, arg.key, *arguments);
  if (!read) return fail<Settings>(std::move(read.error));
  return std::move(*read.value);
}

bool invoke_handler(const CommandTable& table, const CommandContext& context, platform::CommandRequest request) {
  // Permission comes before the lookup, so a forbidden name is rejected even when no row has it;
  // without a check function every call is refused.
  if (!context.allowed || !context.allowed(request.name, request.window)) {
    request.reply.reject(not_allowed_text(request.name));
    return true;
  }
  if (request.name.size() < shortest_name || request.name.size() > longest_name) return false;
  auto row = std::find_if(table.begin(), table.end(), [&](const CommandRow& r) { return r.name == request.name; });
  if (row == table.end()) return false;
  // Name and payload leave the request here; the reply stays behind, and the completion handler
  // below takes the name from the row.
  CommandCall call{std::move(request.name), std::move(request.payload), context.app, context.state};
  if (const auto* now = std::get_if<NowRunner>(&row->run)) {
    answer(request.reply, (*now)(call));
    return true;
  }
  // A task that fails with an exception is answered with its text; the reply's copies share one answer.
  boost::asio::co_spawn(context.tasks, answer_task(std::get<TaskRunner>(row->run), std::move(call), request.reply),
                        [reply = request.reply, name = row->name](std::exception_ptr error) {
                          // Null means answer_task finished and has already replied.
                          if (!error) return;
                          try {
                            std::rethrow_exception(error);
                          } catch (const std::exception& e) {
                            reply.reject("Command " + name + " failed: " + e.what());
                          } catch (...) {
                            reply.reject("Command " + name + " failed");
                          }
                        });
  return true;
}

platform::CommandHandler make_command_handler(CommandTable table, std::weak_ptr<platform::PageHost> app,
                                              AppState state, boost::asio::any_io_executor tasks,
                                              CommandCheck allowed) {
  return [table = std::move(table), app = std::move(app), state = std::move(state), tasks = std::move(tasks),
          allowed = std::move(allowed)](platform::CommandRequest request) {
    // This strong handle is copied into the call, so a task command keeps the host alive until its
    // call is destroyed.
    auto running = app.lock();
    if (!running) return false;
    return invoke_handler(table, {running, state, tasks, allowed}, std::move(request));
  };
}

}  // namespace quintava
