#pragma once
// Asking about the running meeting: a catch-up of what has been said so far and an answer to a
// question, both from the most recent live lines through the chat model.
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime.h"
#include "meetings/outcome.h"
#include "records/settings.h"

namespace quintava {

// The last `count` lines (all when fewer), joined by line feeds.
std::string recent_lines(const std::vector<std::string>& lines, std::size_t count);

// The user message of a question: the recent lines and the trimmed question in a frame.
std::string ask_message(std::string_view joined_lines, std::string_view question);

// 3 to 5 bullets on the meeting so far, or the message of what stopped it.
Task<Outcome<std::string>> meeting_catch_up(Settings settings);

// The answer to a question about the meeting so far, or the message of what stopped it.
Task<Outcome<std::string>> meeting_ask(Settings settings, std::string question);

}  // namespace quintava
