#pragma once
// The synced data carried between installations, and its JSON form: the plaintext inside the
// encrypted blob. Written compactly with every key in declared order; read strictly (object or
// array form, unknown keys skipped, known keys at most once, missing ones defaulted).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quintava {

struct SyncSnippet {
  std::string trigger;
  std::string text;
  bool operator==(const SyncSnippet&) const = default;
};

// The tone chosen for one target application.
struct Style {
  std::string app;   // the settings' key: an executable file name
  std::string name;  // the application's name without ".exe"
  std::string tone;  // a tone's text, or anything a peer wrote
  bool operator==(const Style&) const = default;
};

struct Payload {
  std::uint32_t v = 0;  // format number: 1 in every payload this program builds; 0 when missing
  std::vector<std::string> dictionary;
  std::vector<SyncSnippet> snippets;
  std::vector<Style> styles;
  bool operator==(const Payload&) const = default;
};

// The compact JSON text. Cannot fail.
std::string serialize_payload(const Payload& payload);

// One whole JSON text as a payload (only whitespace around it), or the reader's description.
json::ReadResult<Payload> parse_payload(std::string_view bytes);

const json::RecordShape<SyncSnippet>& sync_snippet_shape();
const json::RecordShape<Style>& style_shape();
const json::RecordShape<Payload>& payload_shape();

}  // namespace quintava

template <>
struct quintava::json::Codec<quintava::SyncSnippet> : RecordCodec<SyncSnippet, &sync_snippet_shape> {};
template <>
struct quintava::json::Codec<quintava::Style> : RecordCodec<Style, &style_shape> {};
template <>
struct quintava::json::Codec<quintava::Payload> : RecordCodec<Payload, &payload_shape> {};
