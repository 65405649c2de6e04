#pragma once
// Speaker naming: one chat request asks whether the start of the transcript makes a participant's
// first name clear; every acceptable name replaces its label on all its segments.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime.h"
#include "meetings/segment.h"
#include "records/settings.h"

namespace quintava {

// The distinct labels other than "You", sorted by their bytes.
std::vector<std::string> candidate_labels(const std::vector<TranscriptSegment>& segments);

// The system text of the request, naming the candidate labels.
std::string naming_instruction(const std::vector<std::string>& labels);

// The names a reply gives: the JSON object between its first "{" and its last "}", read for each
// candidate label in order; a name is taken when, trimmed, it is 1 to 30 bytes, begins with an
// upper-case letter, is not "You", holds no control character, line break, "[" or ":", and was
// not given to an earlier label.
std::map<std::string, std::string> names_from_reply(std::string_view reply, const std::vector<std::string>& labels);

// Asks the chat model for names when there is a candidate label and an API key, and relabels the
// segments; any failure leaves them as they are.
Task<std::vector<TranscriptSegment>> name_speakers(std::vector<TranscriptSegment> segments, Settings settings);

}  // namespace quintava
