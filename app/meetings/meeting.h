#pragma once
// The stored meeting record and its two JSON forms: pretty in meetings.json (two-space indent),
// compact in command replies. Reading is strict: one JSON array of records, each an object of the
// ten keys (any subset, any order, each at most once, unknown keys skipped) or an array of at most
// ten values in key order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace quintava {

// The `MeetingStatus` texts the system writes.
inline constexpr std::string_view kStatusRecording = "recording";
inline constexpr std::string_view kStatusProcessing = "processing";
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusFailed = "failed";
// A meeting that the program's end cut short: stored with what it held, its error says what.
inline constexpr std::string_view kStatusInterrupted = "interrupted";

// Members in key order; the initialisers are the defaults of missing keys.
struct Meeting {
  std::string id;
  std::string title;
  std::string date;
  double duration = 0;
  std::string status;
  std::string notes;
  std::string transcript;
  std::optional<std::string> error;
  bool heardCall = false;
  std::optional<std::string> templateId;  // the key "template"

  bool operator==(const Meeting&) const = default;
};

inline constexpr std::size_t kMeetingFieldCount = 10;

// The key number (0-9, key order) of `key`, byte for byte; nothing for any other text.
std::optional<std::size_t> meeting_field_index(std::string_view key);

// The bytes of meetings.json: exactly one array of records with only whitespace around it.
json::ReadResult<std::vector<Meeting>> read_meetings_json(std::string_view bytes);

// One record, or a whole list, in the file's pretty form or the replies' compact form.
std::string serialize_meeting(const Meeting& meeting);
std::string serialize_meeting_compact(const Meeting& meeting);
std::string serialize_meetings_pretty(const std::vector<Meeting>& meetings);
std::string serialize_meetings_compact(const std::vector<Meeting>& meetings);

// An independent copy of every field.
Meeting clone_meeting(const Meeting& meeting);

// The reply value that carries a record: its compact JSON, parsed.
nlohmann::json meeting_reply_value(Meeting meeting);

const json::RecordShape<Meeting>& meeting_shape();

}  // namespace quintava

template <>
struct quintava::json::Codec<quintava::Meeting> : RecordCodec<Meeting, &meeting_shape> {};
