#pragma once
// What the recording bar shows of a message. The bar gives a message one line of at most 340 px at
// scale 1 (its drawing, the Linux desktop's or the page's, cuts a longer one with an ellipsis,
// wherever it falls); a message that would not fit is shown in a short form instead, which ends
// where a sentence or a clause ends, and the whole text goes where the user can read it.
#include <string>
#include <string_view>

namespace quintava {

// Whether the bar shows the message whole: with the phase's symbol before it, it stays within the
// message's 340 px at the widest the bar's font sets it.
bool fits_bar(std::string_view message);

// The message as the bar shows it: the whole when it fits; else the longest beginning of it that
// fits and ends where a sentence ends (". "), else where a clause does (": ", " (", " - "), else a
// phrase (", ", "; "); where none does, the words that fit followed by "…".
std::string bar_message_text(std::string_view message);

// bar_message_text; a message that is shortened is written whole, on a line of its own, to
// standard error (for messages that no notification tells).
std::string fit_bar_message(std::string_view message);

}  // namespace quintava
