/*
 * Chooses how a transcript is rewritten and carries that choice out. cleanup_inputs sorts the
 * settings and the focused window into prompt options for the rewriting and format options for the
 * finishing pass. clean_up then prepares the spoken text once, and that same text feeds the fast
 * attempt, the model request, the check of the reply and the rule-based fallback. Each result
 * passes through polish_text and carries a source tag naming the step that produced it.
 */
#include "speech/cleanup_road.h"

#include <array>
#include <unordered_set>

#include "text/code_terms.h"
#include "text/re.h"
#include "text/regional.h"
#include "text/spoken.h"
#include "base/unicode.h"

namespace quintava {
namespace {

constexpr std::array<std::string_view, 3> kEmailExecutables{"outlook", "thunderbird", "mailbird"};
constexpr std::string_view kWebMailTitle = R"(\b(Gmail|Outlook|Inbox|Proton Mail|Yahoo Mail|Zoho Mail|Superhuman)\b)";

// Matched as substrings of the lower-cased executable name, so "idea" also finds "idea64.exe".
// Entries must be lower case, and a very short one needs its extension to avoid hits inside longer
// names.
constexpr std::array<std::string_view, 15> kMarkdownExecutables{
    "code",       "cursor",      "windsurf",   "obsidian", "notion",  "zed",    "idea",   "pycharm",
    "webstorm",   "windowsterminal", "wt.exe", "powershell", "cmd.exe", "claude", "chatgpt"};
constexpr std::string_view kAiChatTitle = R"(\b(ChatGPT|Claude|Gemini|Perplexity|Copilot|GitHub)\b)";

constexpr double kCleanupTemperature = 0.1;

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& pieces) {
  for (auto piece : pieces)
    if (text.find(piece) != std::string_view::npos) return true;
  return false;
}

// Dictionary entries are broken into lower-case words and duplicates collapse, so a lookup in the
// set has to use lower case too.
std::unordered_set<std::string> allowed_words(const std::vector<std::string>& dictionary) {
  std::unordered_set<std::string> words;
  for (const auto& entry : dictionary)
    for (auto& word : lowercase_words(entry)) words.insert(std::move(word));
  return words;
}

// Shared ending of the model and rules results: regional formatting comes first, so polish_text
// works on text that already has it.
CleanedText finish(std::string_view text, const Settings& settings, const FormatOptions& format,
                   TextSource source) {
  return {polish_text(apply_regional_format(text, settings.regional), format), source};
}

}  // namespace

Tone tone_for_app(const Settings& settings, std::string_view exe_name) {
  if (settings.appTones.empty()) return settings.tone;
  // Only the looked-up name is lower-cased: "Slack.exe" finds the key "slack.exe", while a key
  // stored with capitals would not be found.
  auto it = settings.appTones.find(to_lower(exe_name));
  return it == settings.appTones.end() ? settings.tone : it->second;
}

bool is_email_app(std::string_view exe_name, std::string_view title) {
  return contains_any(to_lower(exe_name), kEmailExecutables) || is_match(title, kWebMailTitle, true);
}

bool is_markdown_app(std::string_view exe_name, std::string_view title) {
  return contains_any(to_lower(exe_name), kMarkdownExecutables) || is_match(title, kAiChatTitle, true);
}

CleanupInputs cleanup_inputs(std::string_view transcript, const ForegroundApp& app, const Settings& settings) {
  Tone tone = tone_for_app(settings, app.exe_name);
  bool email = settings.emailMode && is_email_app(app.exe_name, app.title);

  // The prompt starts from the defaults for this transcript; the references below write straight
  // into the returned object.
  CleanupInputs in{new_prompt_options(transcript), {}};
  PromptOptions& prompt = in.prompt;
  prompt.app = app;
  prompt.dictionary = settings.dictionary;
  prompt.customInstructions = settings.customInstructions;
  prompt.outputLanguage = settings.outputLanguage;
  prompt.fixGrammar = settings.fixGrammar;
  prompt.smartLists = settings.smartLists;
  prompt.profanity = settings.profanity;
  prompt.regional = settings.regional;
  prompt.email = email;
  prompt.tone = tone;

  FormatOptions& format = in.format;
  format.dictionary = settings.dictionary;
  format.bullet = is_markdown_app(app.exe_name, app.title) ? "- " : "\u2022 ";
  // A blank language setting leaves the default of FormatOptions in place; " en " is stored as
  // "en".
  if (auto language = trim(settings.language); !language.empty()) format.language = std::string(language);
  format.fixGrammar = settings.fixGrammar;
  format.smartLists = settings.smartLists;
  format.profanity = settings.profanity;
  // Reads prompt.outputLanguage, so it must stay below the line that copies that setting.
  format.translate = has_output_language(prompt);
  format.email = email;
  format.tone = tone;
  return in;
}

namespace {

// The road; a config that is not given is read for the settings when the model is asked.
Task<CleanedText> clean_up(std::string transcript, ForegroundApp app, Settings settings,
                           std::optional<ProviderConfig> given, CloudHooks hooks) {
  // The parameters are taken by value and live in the coroutine frame, so settings and format are
  // still valid after the co_await.
  auto [prompt, format] = cleanup_inputs(transcript, app, settings);
  const bool translate = has_output_language(prompt);

  // Rewrites prompt.text in place before anything reads it; moving this below a later step would
  // let the model and the reply check see different texts.
  prompt.text = apply_code_terms(prompt.text);
  if (settings.fixGrammar && !translate) prompt.text = fix_spoken_english(prompt.text);

  // An answer here ends the task before any provider config is read or a request is sent.
  if (auto fast = fast_clean_up(prompt)) co_return CleanedText{polish_text(*fast, format), TextSource::fast};

  auto [system, user] = build_polish_prompt(prompt);
  ProviderConfig config = given ? std::move(*given) : provider_config(settings);
  // The model name is copied out now because config is moved into the request on the next line.
  std::string model = translate ? config.smart_model : config.cleanup_model;
  auto reply = co_await chat_complete(std::move(config), std::move(model), std::move(system), std::move(user),
                                      kCleanupTemperature, std::move(hooks));
  if (reply.ok()) {
    // The reply is compared with the prepared text the model was given, not with the raw
    // transcript; dictionary words are passed along as allowed.
    auto accepted = accept_llm_reply(reply.value(), prompt.text, allowed_words(settings.dictionary), translate,
                                     prompt.tone == Tone::prompt);
    if (accepted) co_return finish(*accepted, settings, format, TextSource::cloud);
  }
  // A failed call or a rejected reply: the rules work on the text that went to the model.
  co_return finish(clean_up_by_rules(prompt.text, prompt.tone), settings, format, TextSource::rules);
}

}  // namespace

// Not a coroutine itself: the arguments are moved on into the frame of clean_up, which owns them
// until the task ends.
Task<CleanedText> clean_up_text(std::string transcript, ForegroundApp app, Settings settings, CloudHooks hooks) {
  return clean_up(std::move(transcript), std::move(app), std::move(settings), std::nullopt, std::move(hooks));
}

Task<CleanedText> clean_up_text(std::string transcript, ForegroundApp app, Settings settings,
                                std::optional<ProviderConfig> config, CloudHooks hooks) {
  return clean_up(std::move(transcript), std::move(app), std::move(settings), std::move(config), std::move(hooks));
}

}  // namespace quintava
