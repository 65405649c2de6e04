#pragma once
// Writing the notes of a transcript through the chat model: one request for a transcript of up to
// 60,000 bytes; longer ones are packed into parts of whole lines, each summarised in turn, and the
// notes are written from the summaries.
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime.h"
#include "meetings/outcome.h"
#include "records/settings.h"
#include "speech/api.h"

namespace quintava {

// The parts of a long transcript, in order: whole lines, each followed by a line feed, a part
// growing while its length stays at or below 40,000 bytes; a longer line is a part of its own.
std::vector<std::string> pack_transcript_parts(std::string_view transcript);

// The notes (through `strip_think_block` and `clean_template_output`), or the user text of the
// first failed request, or the no-key text when no API key is stored. Requests go one at a time.
Task<Outcome<std::string>> write_meeting_notes(std::string transcript, std::string template_id, Settings settings,
                                               bool heard_call);

}  // namespace quintava
