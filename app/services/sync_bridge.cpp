/*
 * Turns settings into a sync payload and adds a payload's entries back into settings. Both
 * directions go through the same three groups: words, snippets and per-application tones. On the
 * way in, a key that is already held wins over the offered one, so applying the same payload a
 * second time adds nothing.
 */
#include "services/sync_bridge.h"

#include <string_view>
#include <unordered_set>

#include "base/unicode.h"

namespace quintava {
namespace {

constexpr std::string_view kExe = ".exe";

// Only A to Z fold; every other byte must match exactly.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Appends each item whose ASCII-folded key is new, counting the items appended before it.
template <class Item, class Key, class Make>
bool append_new(std::vector<Item>& held, const auto& offered, Key key_of, Make make) {
  std::unordered_set<std::string> seen;
  seen.reserve(held.size() + offered.size());
  for (const auto& item : held) seen.insert(ascii_lower(key_of(item)));
  bool added = false;
  for (const auto& item : offered) {
    // The set also takes in the offered keys, so "Foo" and "foo" in one payload add only the
    // first.
    if (!seen.insert(ascii_lower(key_of(item))).second) continue;
    held.push_back(make(item));
    added = true;
  }
  return added;
}

bool add_styles(AppTones& tones, const std::vector<Style>& styles) {
  bool added = false;
  for (const auto& style : styles) {
    // Folded with `to_lower` rather than `ascii_lower`, and the folded form is what gets stored as
    // the key.
    std::string key = to_lower(style.app);
    if (!key.ends_with(kExe) || tones.contains(key)) continue;
    // A style whose tone text is not recognised is skipped without claiming its key, so a later
    // style for the same app can still supply one.
    auto tone = tone_variant(style.tone);
    if (!tone) continue;
    tones.emplace(std::move(key), *tone.value);
    added = true;
  }
  return added;
}

}  // namespace

// The style keeps the full key in its first member; only the name is shortened. "a.exe.exe"
// becomes "a", "a.EXE" stays whole, and ".exe" alone leaves an empty name.
Style next_style(const std::string& app, Tone tone) {
  std::string_view name = app;
  while (name.ends_with(kExe)) name.remove_suffix(kExe.size());
  return Style{app, std::string(name), std::string(tone_text(tone))};
}

std::vector<SyncSnippet> collect_sync_snippets(const std::vector<Snippet>& snippets) {
  std::vector<SyncSnippet> out;
  out.reserve(snippets.size());
  for (const auto& s : snippets) out.push_back({s.trigger, s.text});
  return out;
}

std::vector<Style> collect_styles(const AppTones& tones) {
  std::vector<Style> out;
  out.reserve(tones.size());
  for (const auto& [app, tone] : tones) out.push_back(next_style(app, tone));
  return out;
}

Payload payload_from_settings(const Settings& settings) {
  return Payload{1, settings.dictionary, collect_sync_snippets(settings.snippets), collect_styles(settings.appTones)};
}

bool apply_payload_to_settings(Settings& settings, const Payload& payload) {
  // Each group's result is held in its own variable before they are combined: calls chained
  // directly with || would stop at the first group that added something and leave the others
  // unapplied.
  const bool words = append_new(
      settings.dictionary, payload.dictionary, [](const std::string& word) -> const std::string& { return word; },
      [](const std::string& word) { return word; });
  const bool snippets = append_new(
      settings.snippets, payload.snippets, [](const auto& snippet) -> const std::string& { return snippet.trigger; },
      [](const SyncSnippet& s) { return Snippet{s.trigger, s.text}; });
  const bool styles = add_styles(settings.appTones, payload.styles);
  return words || snippets || styles;
}

}  // namespace quintava
