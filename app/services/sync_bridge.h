#pragma once
// Between the settings and the synced payload: the payload that the settings' dictionary, snippets
// and per-application tones make, and bringing into the settings what a payload holds and they
// lack. Sync only ever adds to the settings.
#include <vector>

#include "records/settings.h"
#include "sync/payload.h"

namespace quintava {

// Version 1; the words and snippets in order; one style per `appTones` entry.
Payload payload_from_settings(const Settings& settings);
std::vector<SyncSnippet> collect_sync_snippets(const std::vector<Snippet>& snippets);
std::vector<Style> collect_styles(const AppTones& tones);
// `name` is the key with ".exe" taken off its end for as long as it ends so (case counts).
Style next_style(const std::string& app, Tone tone);

// Appends, in payload order: words not yet in the dictionary ignoring ASCII case; snippets whose
// trigger is new ignoring ASCII case; tones of styles whose lower-cased app ends in ".exe", is
// not yet a key (exact bytes) and names a tone exactly. Nothing held is changed. True when
// something was added; writes no file.
bool apply_payload_to_settings(Settings& settings, const Payload& payload);

}  // namespace quintava
