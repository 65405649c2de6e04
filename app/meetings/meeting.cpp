/*
 * Converts meeting records to and from JSON through one table of fields. Reading, both layouts and
 * the key lookup depend on that table, so a change to it reaches them all.
 */
#include "meetings/meeting.h"

#include <array>

#include <nlohmann/json.hpp>

namespace quintava {

const json::RecordShape<Meeting>& meeting_shape() {
  using json::field;
  // The order here is the key order: "title" has index 1, and a record stored as an array is read
  // by position, so moving an entry would put its values into other members.
  static const auto fields = std::array{
      field<&Meeting::id>("id"),           field<&Meeting::title>("title"),
      field<&Meeting::date>("date"),       field<&Meeting::duration>("duration"),
      field<&Meeting::status>("status"),   field<&Meeting::notes>("notes"),
      field<&Meeting::transcript>("transcript"), field<&Meeting::error>("error"),
      field<&Meeting::heardCall>("heardCall"),   field<&Meeting::templateId>("template"),
  };
  // Stops the build when the table and the declared count differ.
  static_assert(fields.size() == kMeetingFieldCount);
  static const json::RecordShape<Meeting> shape{"Meeting", fields, 0};
  return shape;
}

std::optional<std::size_t> meeting_field_index(std::string_view key) { return meeting_shape().index_of(key); }

json::ReadResult<std::vector<Meeting>> read_meetings_json(std::string_view bytes) {
  return json::parse<std::vector<Meeting>>(bytes);
}

std::string serialize_meeting(const Meeting& meeting) { return json::serialize(meeting, json::Layout::Pretty); }

std::string serialize_meeting_compact(const Meeting& meeting) {
  return json::serialize(meeting, json::Layout::Compact);
}

std::string serialize_meetings_pretty(const std::vector<Meeting>& meetings) {
  return json::serialize(meetings, json::Layout::Pretty);
}

std::string serialize_meetings_compact(const std::vector<Meeting>& meetings) {
  return json::serialize(meetings, json::Layout::Compact);
}

Meeting clone_meeting(const Meeting& meeting) { return meeting; }

nlohmann::json meeting_reply_value(Meeting meeting) {
  // Going through the text gives the reply the same keys and values as the serialized record.
  return nlohmann::json::parse(serialize_meeting_compact(meeting));
}

}  // namespace quintava
