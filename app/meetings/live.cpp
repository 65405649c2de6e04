/*
 * Answers two kinds of request about the meeting in progress from a single reading of its live
 * lines. Both public tasks run through ask_about_meeting and differ in the LiveRequest they pass
 * and in whether there is a question. Missing lines and a missing key end the request before the
 * model is called, and each failure comes back as text for the user.
 */
#include "meetings/live.h"

#include "base/unicode.h"
#include "meetings/provider.h"
#include "meetings/running.h"
#include "meetings/templates.h"
#include "speech/api.h"

namespace quintava {

namespace {

constexpr std::size_t kCatchUpLines = 80;
constexpr std::size_t kAskLines = 120;
constexpr double kLiveTemperature = 0.2;
constexpr std::string_view kNothingYet = "Nothing's been said yet.";

constexpr std::string_view kCatchUpSystem =
    R"(Summarise this meeting so far for someone who just looked away: 3 to 5 short bullets (what's being discussed, anything decided, anything someone said they'd do). "You" is the user. Use only what's in the transcript. Output only the bullets.)";
constexpr std::string_view kAskSystem =
    R"(Answer the user's question about the meeting that's happening right now, using only this live transcript. "You" is the user; "Them" is the other side of the call. Be brief: one to three sentences, or a few bullets for lists. Quote who said it when it helps. If the transcript doesn't say, say so plainly.)";

// One of the two ways of asking about the meeting so far.
struct LiveRequest {
  // The views point at constants that last as long as the program, so the copy held by a suspended
  // task stays valid.
  std::string_view system;
  std::size_t lines;      // the most recent lines sent
  std::string_view no_key;  // the failure without an API key
};

constexpr LiveRequest kCatchUp{kCatchUpSystem, kCatchUpLines, "Catch me up needs a cloud key (General \u2192 Speech engine)."};
constexpr LiveRequest kAsk{kAskSystem, kAskLines, "Asking needs a cloud key (General \u2192 Speech engine)."};

// The model's reply about the recent live lines (framed with the question when there is one).
Task<Outcome<std::string>> ask_about_meeting(Settings settings, LiveRequest request, std::optional<std::string> question) {
  // Read once, ahead of the first wait: what is said while the model works is not part of the
  // reply.
  const std::vector<std::string> lines = live_transcript_lines();
  // Checked before the key, so a meeting without lines gives this message even when no key is set.
  if (lines.empty()) co_return Outcome<std::string>::failure(std::string(kNothingYet));
  ProviderConfig config = co_await read_provider_config(std::move(settings));
  if (config.api_key.empty()) co_return Outcome<std::string>::failure(std::string(request.no_key));
  std::string user = recent_lines(lines, request.lines);
  if (question) user = ask_message(user, *question);
  std::string system(request.system);
  // Copied out before the call: the order in which arguments are evaluated is not fixed, so
  // reading it beside the move of config could find an emptied string.
  std::string model = config.smart_model;
  auto reply = co_await chat_complete(std::move(config), std::move(model), std::move(system), std::move(user),
                                      kLiveTemperature);
  if (!reply.ok()) co_return Outcome<std::string>::failure(api_error_message(reply.error()));
  co_return Outcome<std::string>::success(std::move(reply.value()));
}

}  // namespace

std::string recent_lines(const std::vector<std::string>& lines, std::size_t count) {
  // The comparison keeps the unsigned subtraction from wrapping. With a count of 80, 100 lines
  // start at index 20 and 50 lines start at 0.
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    // Compared with first, not 0; otherwise a shortened list would begin with a line feed.
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

std::string ask_message(std::string_view joined_lines, std::string_view question) {
  std::string message = "Transcript so far:\n";
  message.append(joined_lines);
  message += "\n\nQuestion: ";
  message.append(trim(question));
  return message;
}

Task<Outcome<std::string>> meeting_catch_up(Settings settings) {
  // Not a coroutine itself: it passes on the task of the shared function, with no question to
  // frame the lines.
  return ask_about_meeting(std::move(settings), kCatchUp, std::nullopt);
}

Task<Outcome<std::string>> meeting_ask(Settings settings, std::string question) {
  auto reply = co_await ask_about_meeting(std::move(settings), kAsk, std::move(question));
  // Only a successful outcome has a reply to strip; a failure is returned unchanged.
  if (reply.ok()) reply.value() = strip_think_block(reply.value());
  co_return reply;
}

}  // namespace quintava
