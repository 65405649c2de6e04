#pragma once
// The decisions of the model-based clean-up: the system prompt and user message for the chat
// model, the fast road for short clean utterances, the check of the model's reply, and the
// rule-based clean-up used when the model cannot be.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "text/foreground_app.h"
#include "text/text_enums.h"

namespace quintava {

// The engine's input for the model-based clean-up of one transcript.
struct PromptOptions {
  std::string text;
  ForegroundApp app;
  std::vector<std::string> dictionary;
  std::string customInstructions;
  std::string outputLanguage;  // blank: the speaker's own language
  bool fixGrammar = true;
  bool smartLists = true;
  bool email = false;
  Profanity profanity = Profanity::cleanUp;
  Tone tone = Tone::casual;
  RegionalFormat regional = RegionalFormat::none;
};

// The text with every other field at its default.
PromptOptions new_prompt_options(std::string_view text);

// True when the output language, trimmed, is not empty (the text is to be translated).
bool has_output_language(const PromptOptions& options);

// The system prompt and the user message for the chat model.
std::pair<std::string, std::string> build_polish_prompt(const PromptOptions& options);

// The words of a lower-cased text, split at every character that is not a letter or number.
std::vector<std::string> lowercase_words(std::string_view text);

// The finished text of a short, clean utterance that needs no model; nothing when it does.
std::optional<std::string> fast_clean_up(const PromptOptions& options);

// The model's reply, cleaned, when it edits the transcript rather than answering it, dropping most
// of it or adding to it; nothing when it is rejected.
std::optional<std::string> accept_llm_reply(std::string_view reply, std::string_view transcript,
                                            const std::unordered_set<std::string>& allowed_words, bool translate,
                                            bool prompt_tone);

// True for one of the 24 lower-case words that open a question ("what", "is", "do", ...).
bool is_question_word(std::string_view word);

// True for a transcript word that the coverage test counts.
bool is_content_word(std::string_view word, bool reply_has_digit);

// The text with every occurrence of the literal removed, left to right without overlap.
std::string remove_all(std::string_view text, std::string_view literal);

// The transcript cleaned by rules: fillers, self-corrections, repeats, lead-ins, spoken line
// breaks, then capitalisation and end punctuation for the tone. May be empty.
std::string clean_up_by_rules(std::string_view text, Tone tone);

}  // namespace quintava
