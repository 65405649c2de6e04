#pragma once
// UTC date-times as RFC 3339 text, and calendar dates in UTC and in local time.
// (Named datetime.h: a header named time.h here would hide the C library's <time.h>.)
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quintava {

// A UTC instant with nanosecond resolution over the whole range of four-digit years.
struct UtcTime {
  std::chrono::sys_seconds seconds{};  // whole seconds since 1970-01-01T00:00:00Z
  // 0 .. 999'999'999; 1'000'000'000 and above only for a leap second, which is kept as the
  // 60th second after :59 (23:59:60.5 is :59 with 1'500'000'000) and written back as :60.
  std::uint32_t nanos = 0;

  auto operator<=>(const UtcTime&) const = default;
  static UtcTime from(std::chrono::system_clock::time_point t);
};

// Where "now" comes from; tests inject fixed instants.
using NowSource = std::function<UtcTime()>;

// The current UTC time from the system clock.
UtcTime utc_now();

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" (T or t or a space, Z or z) with any
// offset, converted to UTC; the seconds may be 60 (a leap second). Fraction digits beyond
// nanoseconds are cut. Nothing when invalid.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" + a fraction only when the sub-second part is not zero (3 digits for whole
// milliseconds, 6 for whole microseconds, else 9) + "Z". Years outside 0000-9999 have no such text:
// bring the time into range first (within_four_digit_years).
std::string format_rfc3339(UtcTime time);

// The time held within 0000-01-01T00:00:00Z .. 9999-12-31T23:59:59.999999999Z (a leap second at the
// very end stays). An offset can carry a valid text outside that range in UTC
// ("9999-12-31T23:30:00-01:00"); stored records keep such a time at the edge, so what they read
// they can write back.
UtcTime within_four_digit_years(UtcTime time);

// The calendar date of `time` in UTC.
std::chrono::year_month_day utc_date(UtcTime time);

// The calendar date of `time` in the local time zone; nothing when the system cannot convert it.
std::optional<std::chrono::year_month_day> local_date(UtcTime time);

}  // namespace quintava
