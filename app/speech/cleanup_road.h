#pragma once
// The clean-up road: a raw transcript becomes the finished text for the focused application, by
// the fast road, the chat model or the rules, and always through the formatting pipeline.
#include <optional>
#include <string>
#include <string_view>

#include "speech/api.h"
#include "text/cleanup.h"
#include "text/foreground_app.h"
#include "text/polish.h"
#include "records/settings.h"
#include "speech/text_source.h"

namespace quintava {

struct CleanedText {
  std::string text;
  TextSource source = TextSource::rules;
};

// The engine's inputs for one clean-up, filled from the transcript, the application and the settings.
struct CleanupInputs {
  PromptOptions prompt;
  FormatOptions format;
};

CleanupInputs cleanup_inputs(std::string_view transcript, const ForegroundApp& app, const Settings& settings);

// Never fails: a failed or rejected model reply falls back to the rules. A task that owns its
// inputs; the text steps run on the awaiting task, the chat request on the blocking pool.
Task<CleanedText> clean_up_text(std::string transcript, ForegroundApp app, Settings settings, CloudHooks hooks = {});
// The same with the provider config when it was already read for the settings (the credential
// store is then not read again); nothing reads it as above.
Task<CleanedText> clean_up_text(std::string transcript, ForegroundApp app, Settings settings,
                                std::optional<ProviderConfig> config, CloudHooks hooks = {});

// The `appTones` entry of the lower-cased executable name, else the `tone` setting.
Tone tone_for_app(const Settings& settings, std::string_view exe_name);

// E-mail clients by executable name, web mail by window title.
bool is_email_app(std::string_view exe_name, std::string_view title);

// Applications that render Markdown lists, by executable name or (AI chat pages) window title.
bool is_markdown_app(std::string_view exe_name, std::string_view title);

}  // namespace quintava
