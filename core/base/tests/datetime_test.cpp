/*
 * Tables of RFC 3339 texts check the reader and the writer together: a text is parsed to a UTC
 * time and formatted again, so one expected string covers both directions. Other cases build the
 * time directly, from seconds and nanoseconds or from a system clock value, and look at the
 * written fraction. The calendar-date case switches the time zone of the whole process and puts it
 * back before it ends.
 */
#include "base/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quintava {
namespace {

using namespace std::chrono;

TEST(Datetime, ParsesAnyOffsetToUtc) {
  // Input on the left, expected UTC text on the right. The offset is subtracted and may cross a
  // day, month or year: 23:59:59-23:59 on 29 February 2024 is 47:58:59 UTC, so 23:58:59 on 1
  // March.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z"},
      {"2025-03-04T10:36:07+05:30", "2025-03-04T05:06:07Z"},
      {"2025-03-04T01:06:07-04:00", "2025-03-04T05:06:07Z"},
      {"2025-03-04t05:06:07z", "2025-03-04T05:06:07Z"},
      {"2025-03-04 05:06:07+00:00", "2025-03-04T05:06:07Z"},
      {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00Z"},
      {"2024-02-29T23:59:59-23:59", "2024-03-01T23:58:59Z"},
      {"2025-03-04T05:06:07.0Z", "2025-03-04T05:06:07Z"},
      {"2025-03-04T05:06:07.12Z", "2025-03-04T05:06:07.120Z"},
      {"2025-03-04T05:06:07.000005Z", "2025-03-04T05:06:07.000005Z"},
      {"2025-03-04T05:06:07.1234567Z", "2025-03-04T05:06:07.123456700Z"},
      {"2025-03-04T05:06:07.1234567891234Z", "2025-03-04T05:06:07.123456789Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      // Leap seconds are valid date-times and are written back as such.
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2017-01-01T05:29:60.5+05:30", "2016-12-31T23:59:60.500Z"},
  };
  for (const auto& [text, utc] : cases) {
    auto t = parse_rfc3339(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(format_rfc3339(*t), utc) << text;
  }
}

TEST(Datetime, RejectsMalformedTexts) {
  // Second 61 is refused although 60 passes as a leap second, and blanks around the text are not
  // skipped.
  const char* cases[] = {
      "",
      "2025-03-04",
      "2025-03-04T05:06:07",
      "2025-03-04T05:06Z",
      "2025-3-04T05:06:07Z",
      "2025-03-04X05:06:07Z",
      "2025-02-29T05:06:07Z",
      "2025-13-01T05:06:07Z",
      "2025-03-04T24:00:00Z",
      "2025-03-04T05:60:00Z",
      "2025-03-04T05:06:61Z",
      "2025-03-04T05:06:07.Z",
      "2025-03-04T05:06:07+0530",
      "2025-03-04T05:06:07+24:00",
      "2025-03-04T05:06:07Z ",
      " 2025-03-04T05:06:07Z",
      "2025-03-04T05:06:07UTC",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(Datetime, FractionDigitsFollowTheSubSecondPart) {
  // The fraction is written with 0, 3, 6 or 9 digits, the shortest group that loses nothing: 5,000
  // ns needs six digits, 1 ns needs nine.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "2025-03-04T05:06:07Z"},
      {120'000'000, "2025-03-04T05:06:07.120Z"},
      {5'000, "2025-03-04T05:06:07.000005Z"},
      {123'456'700, "2025-03-04T05:06:07.123456700Z"},
      {1, "2025-03-04T05:06:07.000000001Z"},
  };
  auto base = *parse_rfc3339("2025-03-04T05:06:07Z");
  for (const auto& [nanos, text] : cases) EXPECT_EQ(format_rfc3339({base.seconds, nanos}), text);
  EXPECT_EQ(format_rfc3339(UtcTime{}), "1970-01-01T00:00:00Z");
  // One microsecond before the epoch is second -1 plus 999,999,000 ns; the sub-second part counts
  // forward even for negative times.
  EXPECT_EQ(format_rfc3339(UtcTime::from(system_clock::time_point(microseconds(-1)))),
            "1969-12-31T23:59:59.999999Z");
}

TEST(Datetime, TimesOutsideTheFourDigitYearsAreHeldAtTheEdge) {
  // The first two inputs leave the range only once converted: 23:30-01:00 on the last day of 9999
  // is already 00:30 UTC in year 10000.
  const std::pair<const char*, const char*> cases[] = {
      {"9999-12-31T23:30:00-01:00", "9999-12-31T23:59:59.999999999Z"},
      {"0000-01-01T00:30:00+01:00", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:60Z", "9999-12-31T23:59:60Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"2025-03-04T10:36:07.5+05:30", "2025-03-04T05:06:07.500Z"},
  };
  for (const auto& [text, kept] : cases) {
    const std::string written = format_rfc3339(within_four_digit_years(*parse_rfc3339(text)));
    EXPECT_EQ(written, kept) << text;
    // The held time must still be readable by the parser, which takes four-digit years.
    EXPECT_TRUE(parse_rfc3339(written)) << text;
  }
}

TEST(Datetime, UtcAndLocalCalendarDates) {
  auto t = *parse_rfc3339("2025-03-04T20:00:00Z");
  EXPECT_EQ(utc_date(t), 2025y / March / 4);
  EXPECT_EQ(utc_date(*parse_rfc3339("1969-12-31T23:59:59Z")), 1969y / December / 31);

  const char* old_tz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text getenv pointed to; afterwards old_tz
  // serves only as a flag.
  std::string saved = old_tz ? old_tz : "";
  // POSIX zone texts count westwards, so -5:30 lies ahead of UTC: 20:00Z becomes 01:30 on the next
  // day, while 18:29:59Z is still 23:59:59.
  setenv("TZ", "IST-5:30", 1);
  tzset();
  EXPECT_EQ(local_date(t), 2025y / March / 5);
  EXPECT_EQ(local_date(*parse_rfc3339("2025-03-04T18:29:59Z")), 2025y / March / 4);
  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  auto before = utc_now();
  EXPECT_GE(utc_now(), before);
}

}  // namespace
}  // namespace quintava
