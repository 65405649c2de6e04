#include "shell/meeting_commands.h"

#include "meetings/live.h"
#include "meetings/meetings_file.h"
#include "meetings/rewrite.h"
#include "meetings/running.h"

namespace quintava {

namespace {

Answer text_answer(const Outcome<std::string>& outcome) {
  if (!outcome.ok()) return Rejection{outcome.error()};
  return nlohmann::json(outcome.value());
}

}  // namespace

Answer get_meetings() { return SerializedJson{get_meetings_reply()}; }

Answer delete_meeting(const std::string& id) {
  delete_meeting_record(id);  // the page reloads the list and shows what is stored
  return nullptr;
}

Answer toggle_meeting(const AppHandle& app, const AppState& state) {
  return done_or(toggle_meeting_notes(app, *state.settings));
}

Answer meeting_status() {
  const auto [running, seconds] = running_meeting_status();
  return nlohmann::json::array({running, seconds});
}

Answer meeting_live() { return live_transcript_lines(); }

Task<Answer> meeting_catch_up(AppState state) {
  Settings settings = state.settings->copy();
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
  if (!rewritten.ok()) co_return Rejection{rewritten.error()};
  nlohmann::json reply = meeting_reply_value(std::move(rewritten.value()));
  co_return reply;
}

}  // namespace quintava
