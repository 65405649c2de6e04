/*
 * Describes how the synced records map to JSON and hands reading and writing to the JSON library.
 * The codecs declared for each record type find these descriptions through the shape functions, so
 * a payload's nested snippets and styles use theirs in turn.
 */
#include "sync/payload.h"

#include <array>

namespace quintava {

const json::RecordShape<SyncSnippet>& sync_snippet_shape() {
  // Built on the first call and shared afterwards; the field table is static too, so it lives as
  // long as the shape. Both texts are required, unlike the fields of the other two records.
  static const auto fields = std::array{json::field<&SyncSnippet::trigger>("trigger", json::Required),
                                        json::field<&SyncSnippet::text>("text", json::Required)};
  // The array form holds exactly the two texts.
  static const json::RecordShape<SyncSnippet> shape{"SyncSnippet", fields, 2};
  return shape;
}

const json::RecordShape<Style>& style_shape() {
  static const auto fields = std::array{json::field<&Style::app>("app"), json::field<&Style::name>("name"),
                                        json::field<&Style::tone>("tone")};
  static const json::RecordShape<Style> shape{"Style", fields, 0};
  return shape;
}

const json::RecordShape<Payload>& payload_shape() {
  // The quoted names are the stored format: peers must agree on them, whatever the members are
  // called.
  static const auto fields = std::array{json::field<&Payload::v>("v"), json::field<&Payload::dictionary>("dictionary"),
                                        json::field<&Payload::snippets>("snippets"),
                                        json::field<&Payload::styles>("styles")};
  static const json::RecordShape<Payload> shape{"Payload", fields, 0};
  return shape;
}

std::string serialize_payload(const Payload& payload) { return json::serialize(payload); }

json::ReadResult<Payload> parse_payload(std::string_view bytes) { return json::parse<Payload>(bytes); }

}  // namespace quintava
