#pragma once
// The title and date a meeting gets from the local clock when it starts.
#include <chrono>
#include <string>

namespace quintava {

struct MeetingStartTime {
  std::string title;  // "Meeting 5 Mar, 09:07"
  std::string date;   // RFC 3339 with the local offset: "2025-03-05T09:07:00.250+01:00"
};

// The title and date of an instant in the computer's time zone.
MeetingStartTime meeting_start_time(std::chrono::system_clock::time_point now);

}  // namespace quintava
