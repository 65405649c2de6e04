#pragma once
// Spoken commands about the last dictation, read from the transcript: undo phrases ("scratch
// that"), replace commands ("change cat to dog") and edit instructions ("make it shorter"), the
// case-keeping replacement, and the comparison forms of utterances and snippet triggers. Pure
// functions: no state, no I/O, and no input text makes any of them fail.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quintava {

// (old phrase, new phrase) of a replace command, both as spoken.
using ReplaceCommand = std::pair<std::string, std::string>;

// Lower-cased, without . , ! ? ; : characters, trimmed, each run of white space one blank.
std::string normalize_utterance(std::string_view text);

// True when the normalised utterance is one of the undo phrases.
bool is_undo_phrase(std::string_view utterance);

// The old and new phrase of "change X to Y" or "X should be Y"; nothing when the utterance is no
// replace command or names an excluded, empty or unchanged phrase.
std::optional<ReplaceCommand> parse_replace_command(std::string_view utterance);

// `text` with one occurrence of `old_phrase` (ignoring case) replaced by `new_phrase`, which takes
// a capital first letter when the replaced text starts with one. The first occurrence that stands
// as whole words (no letter or digit right before or after it) is replaced, else the first one.
// Nothing when the phrase does not occur.
std::optional<std::string> replace_case_insensitive(std::string_view old_phrase, std::string_view new_phrase,
                                                    std::string_view text);

// `replace_case_insensitive` for a parsed command; nothing without one.
std::optional<std::string> apply_replace_command(const std::optional<ReplaceCommand>& command, std::string_view text);

// True when the utterance (2 to 14 words) asks to edit the previous text: a replace command whose
// old phrase occurs in it, or else one of the edit instructions.
bool parse_edit_command(std::string_view utterance, std::string_view previous_text);

// The internal label of a completed undo.
std::string_view scratch_label();

// The text from a byte offset (on a character boundary) to its end.
std::string_view tail_from(std::string_view text, std::size_t offset);

// Lower-cased alphanumeric runs joined by single blanks: the form in which snippet triggers and
// transcripts are compared.
std::string normalize_for_match(std::string_view text);

// The maximal runs of alphanumeric characters, in order.
std::vector<std::string> normalize_words(std::string_view text);

}  // namespace quintava
