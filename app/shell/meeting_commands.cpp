/*
 * Turns calls into the meeting modules into answers for the page. Stored meetings and the toggle
 * go through run_blocking, the status, live lines and template answer directly, and the commands
 * that wait on the chat model copy the settings before they wait. An error from the toggle, a
 * question or a rewrite reaches the page, while a deletion answers null without a result from its
 * write.
 */
#include "shell/meeting_commands.h"

#include "meetings/live.h"
#include "meetings/meetings_file.h"
#include "meetings/rewrite.h"
#include "meetings/running.h"

namespace quintava {

namespace {

// An error becomes a Rejection; a success becomes a JSON string, so a reply that itself looks like
// JSON still arrives as text.
Answer text_answer(const Outcome<std::string>& outcome) {
  if (!outcome.ok()) return Rejection{outcome.error()};
  return nlohmann::json(outcome.value());
}

}  // namespace

Task<Answer> get_meetings() {
  auto read = [] { return get_meetings_reply(); };
  std::string reply = co_await run_blocking(std::move(read));
  co_return SerializedJson{std::move(reply)};
}

Task<Answer> delete_meeting(std::string id) {
  // The page reloads the list and shows what is stored.
  auto write = [id = std::move(id)] { delete_meeting_record(id); };
  co_await run_blocking(std::move(write));
  co_return nullptr;
}

Task<Answer> toggle_meeting(AppHandle app, AppState state) {
  auto toggle = [app = std::move(app), state = std::move(state)] { return toggle_meeting_notes(app, *state.settings); };
  const std::optional<std::string> error = co_await run_blocking(std::move(toggle));
  co_return done_or(error);
}

Answer meeting_status() {
  const auto [running, seconds] = running_meeting_status();
  // A two-element array, for example [true, 75] when a meeting has been recording for 75 seconds.
  return nlohmann::json::array({running, seconds});
}

Answer meeting_live() { return live_transcript_lines(); }

Task<Answer> meeting_catch_up(AppState state) {
  Settings settings = state.settings->copy();
  // The Settings argument selects the meeting module's overload, not this command, which takes an
  // AppState.
  auto reply = co_await quintava::meeting_catch_up(std::move(settings));
  co_return text_answer(reply);
}

Task<Answer> meeting_ask(AppState state, std::string question) {
  Settings settings = state.settings->copy();
  auto reply = co_await quintava::meeting_ask(std::move(settings), std::move(question));
  co_return text_answer(reply);
}

Answer meeting_template() { return current_meeting_template(); }

Answer set_meeting_template(const std::string& template_id) {
  set_meeting_template_impl(template_id);
  return nullptr;
}

Task<Answer> rewrite_meeting(AppState state, std::string id, std::string template_id) {
  Settings settings = state.settings->copy();
  auto rewritten = co_await quintava::rewrite_meeting(std::move(id), std::move(template_id), std::move(settings));
  // The error must be handled first, since value() is read only from a successful outcome.
  if (!rewritten.ok()) co_return Rejection{rewritten.error()};
  nlohmann::json reply = meeting_reply_value(std::move(rewritten.value()));
  co_return reply;
}

}  // namespace quintava
