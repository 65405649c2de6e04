/*
 * Formats one instant as a meeting title and as a date with its UTC offset. The instant is split
 * into whole seconds, which become local calendar fields, and leftover nanoseconds, which become
 * the date's fraction.
 */
#include "meetings/start_time.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quintava {

namespace {

constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fraction of a second in as few of 3, 6 or 9 digits as show it exactly; nothing for zero.
std::string fraction(long nanos) {
  // 250000000 gives ".250" and 1500000 gives ".001500".
  if (nanos == 0) return "";
  char digits[32];
  if (nanos % 1000000 == 0)
    std::snprintf(digits, sizeof digits, ".%03ld", nanos / 1000000);
  else if (nanos % 1000 == 0)
    std::snprintf(digits, sizeof digits, ".%06ld", nanos / 1000);
  else
    std::snprintf(digits, sizeof digits, ".%09ld", nanos);
  return digits;
}

}  // namespace

MeetingStartTime meeting_start_time(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch());
  // Rounding down keeps the remainder between 0 and 999999999 even before 1970: -0.25 s becomes -1
  // s and 750000000 ns.
  auto seconds = floor<std::chrono::seconds>(since_epoch);
  const long nanos = static_cast<long>((since_epoch - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&t, &local);
  const long offset_minutes = local.tm_gmtoff / 60;
  // The sign is printed separately, so hours and minutes must both be positive: -210 minutes gives
  // "-03:30".
  const long offset = std::labs(offset_minutes);
  char title[64];
  std::snprintf(title, sizeof title, "Meeting %d %s, %02d:%02d", local.tm_mday, kMonths[static_cast<std::size_t>(local.tm_mon)],
                local.tm_hour, local.tm_min);
  char date[64];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 print as 2025-03.
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return {title, std::string(date) + fraction(nanos) + zone};
}

}  // namespace quintava
