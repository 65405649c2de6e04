#pragma once
// How the text of a dictation was produced; stored with the history entry as its text.
#include <string_view>

namespace quintava {

enum class TextSource { fast, cloud, rules, snippet, voiceEdit, command };

// "fast", "cloud", "rules", "snippet", "voice-edit" or "command".
constexpr std::string_view text_source_text(TextSource source) {
  switch (source) {
    case TextSource::fast: return "fast";
    case TextSource::cloud: return "cloud";
    case TextSource::rules: return "rules";
    case TextSource::snippet: return "snippet";
    case TextSource::voiceEdit: return "voice-edit";
    case TextSource::command: return "command";
  }
  return "rules";
}

}  // namespace quintava
