/*
 * Converts between clock readings, RFC 3339 text and calendar dates, with whole UTC seconds plus a
 * nanosecond count as the middle form. Parsing moves one position through the text with small
 * helpers that advance it only on success, and gives up at the first mismatch. Formatting splits
 * the same two numbers into day, clock and fraction. Parser and formatter must agree that
 * 1'000'000'000 nanoseconds or more mark a leap second.
 */
#include "base/datetime.h"

#include <ctime>

namespace quintava {

namespace {

using namespace std::chrono;

// Reads exactly `count` decimal digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  // Checked before any read, so a text that ends early fails here. After a failure `out` may hold
  // part of a number, but `pos` has not moved.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, std::string_view any_of) {
  if (pos >= text.size() || any_of.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

// The sign is not counted in `width`: -5 at width 4 gives "-0005". A number longer than `width` is
// written whole.
void append_padded(std::string& out, long long value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

}  // namespace

UtcTime UtcTime::from(system_clock::time_point t) {
  // Rounding down rather than toward zero keeps the nanoseconds non-negative before 1970: half a
  // second before the epoch is second -1 with 500'000'000.
  auto secs = floor<std::chrono::seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  return {sys_seconds(secs), static_cast<std::uint32_t>(nanos)};
}

UtcTime utc_now() { return UtcTime::from(system_clock::now()); }

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  int y, mo, d, h, mi, s;
  if (!digits(text, pos, 4, y) || !expect(text, pos, "-") || !digits(text, pos, 2, mo) || !expect(text, pos, "-") ||
      !digits(text, pos, 2, d) || !expect(text, pos, "Tt ") || !digits(text, pos, 2, h) || !expect(text, pos, ":") ||
      !digits(text, pos, 2, mi) || !expect(text, pos, ":") || !digits(text, pos, 2, s))
    return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;

  std::uint32_t nanos = 0;
  // Folded into :59 because the sum below takes ordinary seconds. The fraction is added on top, so
  // ":60.5" ends as 1'500'000'000.
  if (s == 60) {
    s = 59;
    nanos = 1'000'000'000;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first digit counts 100'000'000, so ".25" adds 200'000'000 and 50'000'000. After nine
    // digits the scale is 0 and further digits are passed over without effect.
    std::uint32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos++] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(text, pos, 2, oh) || !expect(text, pos, ":") || !digits(text, pos, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  sys_seconds local = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
  // The text shows UTC plus the offset, so the offset is taken away: 12:00+02:00 is 10:00 UTC.
  // Offsets are whole minutes, so a leap second still sits on :59 afterwards.
  return UtcTime{local - minutes(offset_minutes), nanos};
}

std::string format_rfc3339(UtcTime time) {
  // Rounding down keeps the clock part within 0 to 24 hours before 1970 too: second -1 is
  // 1969-12-31 at 23:59:59.
  auto day_start = floor<days>(time.seconds);
  year_month_day date(day_start);
  hh_mm_ss<seconds> clock(time.seconds - day_start);
  std::string out;
  append_padded(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_padded(out, clock.hours().count(), 2);
  out += ':';
  append_padded(out, clock.minutes().count(), 2);
  out += ':';
  const bool leap = time.nanos >= 1'000'000'000;
  const std::uint32_t nanos = leap ? time.nanos - 1'000'000'000 : time.nanos;
  append_padded(out, clock.seconds().count() + (leap ? 1 : 0), 2);
  if (nanos != 0) {
    out += '.';
    // The shortest of the three widths that loses nothing: 1'500'000 is not whole milliseconds, so
    // it is written as "001500".
    if (nanos % 1'000'000 == 0)
      append_padded(out, nanos / 1'000'000, 3);
    else if (nanos % 1'000 == 0)
      append_padded(out, nanos / 1'000, 6);
    else
      append_padded(out, nanos, 9);
  }
  out += 'Z';
  return out;
}

UtcTime within_four_digit_years(UtcTime time) {
  static constexpr sys_seconds first = sys_days(year{0} / January / 1);
  static constexpr sys_seconds last = sys_days(year{9999} / December / 31) + hours(23) + minutes(59) + seconds(59);
  if (time.seconds < first) return {first, 0};
  if (time.seconds > last) return {last, 999'999'999};
  return time;
}

year_month_day utc_date(UtcTime time) { return year_month_day(floor<days>(time.seconds)); }

std::optional<year_month_day> local_date(UtcTime time) {
  std::time_t t = static_cast<std::time_t>(time.seconds.time_since_epoch().count());
  std::tm tm{};
  // Fills the local `tm` instead of the C library's shared buffer, so calls on other threads
  // cannot overwrite the result.
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return year_month_day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                        day{static_cast<unsigned>(tm.tm_mday)}};
}

}  // namespace quintava
