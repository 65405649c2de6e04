/*
 * Turns a transcript into notes with the chat model, in one step or two. Up to 60,000 bytes go to
 * the final request as they are; a longer transcript is split at line ends, each part is
 * summarised, and the numbered summaries take its place. The first request that fails ends the
 * whole run, so no partial notes come back.
 */
#include "meetings/notes.h"

#include "meetings/provider.h"
#include "meetings/templates.h"

namespace quintava {

namespace {

constexpr std::size_t kWholeTranscript = 60000;
constexpr std::size_t kPartBound = 40000;
constexpr double kNotesTemperature = 0.2;

}  // namespace

std::vector<std::string> pack_transcript_parts(std::string_view transcript) {
  std::vector<std::string> parts;
  std::string current;
  for (std::string_view line : split_lines(transcript)) {
    // The test for content keeps a first line over the bound from pushing an empty part; such a
    // line is taken whole.
    if (!current.empty() && current.size() + line.size() > kPartBound) {
      parts.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied explicitly.
      current.clear();
    }
    current.append(line);
    current += '\n';
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

Task<Outcome<std::string>> write_meeting_notes(std::string transcript, std::string template_id, Settings settings,
                                               bool heard_call) {
  // The copy is moved into the reader, and settings is needed again for the prompt.
  Settings copy = settings;
  const ProviderConfig config = co_await read_provider_config(std::move(copy));
  if (config.api_key.empty()) co_return Outcome<std::string>::failure(std::string(kNoKeyText));
  const std::string system = build_notes_prompt(settings, heard_call, template_id);
  std::string user;
  if (transcript.size() <= kWholeTranscript) {
    user = std::move(transcript);
  } else {
    const std::vector<std::string> parts = pack_transcript_parts(transcript);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::string part_prompt(kPartPrompt);
      auto summary = co_await chat_complete(config, config.smart_model, std::move(part_prompt), parts[i], kNotesTemperature);
      if (!summary.ok()) co_return Outcome<std::string>::failure(api_error_message(summary.error()));
      if (i > 0) user += "\n\n";
      user += "Part " + std::to_string(i + 1) + ":\n" + summary.value();
    }
  }
  auto notes = co_await chat_complete(config, config.smart_model, system, std::move(user), kNotesTemperature);
  if (!notes.ok()) co_return Outcome<std::string>::failure(api_error_message(notes.error()));
  co_return Outcome<std::string>::success(clean_template_output(strip_think_block(notes.value())));
}

}  // namespace quintava
