// The history reader under random input, with the property that whatever it reads writes back to a
// text that reads the same: a history that loads once must survive every later write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "records/history.h"

namespace quintava {
namespace {

using Random = std::mt19937_64;

std::size_t below(Random& random, std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }

template <class T, std::size_t N>
const T& pick(Random& random, const T (&options)[N]) {
  return options[below(random, N)];
}

std::string two_digits(unsigned v) {
  char text[3];
  std::snprintf(text, sizeof text, "%02u", v % 100);
  return text;
}

// An RFC 3339 text, often at the edges of the four-digit years and with large offsets.
std::string random_date(Random& random) {
  const unsigned years[] = {0, 1, 1969, 1970, 2025, 9998, 9999};
  unsigned year = below(random, 3) == 0 ? static_cast<unsigned>(below(random, 10000)) : pick(random, years);
  unsigned month = below(random, 2) ? (below(random, 2) ? 1 : 12) : 1 + static_cast<unsigned>(below(random, 12));
  unsigned day = below(random, 2) ? (month == 12 || month == 1 ? 31 : 28) : 1 + static_cast<unsigned>(below(random, 28));
  unsigned hour = below(random, 2) ? 23 : static_cast<unsigned>(below(random, 24));
  unsigned minute = below(random, 2) ? 59 : static_cast<unsigned>(below(random, 60));
  unsigned second = below(random, 8) == 0 ? 60 : static_cast<unsigned>(below(random, 60));
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%s-%sT%s:%s:%s", year, two_digits(month).c_str(), two_digits(day).c_str(),
                two_digits(hour).c_str(), two_digits(minute).c_str(), two_digits(second).c_str());
  std::string out = text;
  if (below(random, 2)) {
    out += '.';
    for (std::size_t n = 1 + below(random, 12); n > 0; --n) out += static_cast<char>('0' + below(random, 10));
  }
  const char* offsets[] = {"Z", "z", "+00:00", "-00:00", "+23:59", "-23:59", "+05:30", "-01:00"};
  return out + pick(random, offsets);
}

std::string random_text(Random& random) {
  const char* pieces[] = {"a", "Z", " ", "\\\"", "\\\\", "\\n", "\\t", "\\u0001", "\\u001f", "\\u2028", "\\ud83d\\ude00",
                          "é", "न", "😀", "/", "\\/", "\\b", "\\f", "\\r", "0"};
  std::string out = "\"";
  for (std::size_t n = below(random, 6); n > 0; --n) out += pick(random, pieces);
  return out + "\"";
}

std::string random_number(Random& random) {
  const char* numbers[] = {"0", "-0", "-0.0", "1.5", "12", "1e400", "-1e400", "1e-400", "4.9e-324", "1.7976931348623157e308",
                           "18446744073709551615", "-9223372036854775808", "0.1", "123456789012345678901234567890", "2E+3"};
  return pick(random, numbers);
}

std::string random_latency(Random& random) {
  const char* numbers[] = {"0", "42", "18446744073709551615", "9007199254740993"};
  return pick(random, numbers);
}

// One entry in its object form (keys in a random order, language sometimes missing) or array form.
std::string random_entry(Random& random) {
  std::vector<std::pair<std::string, std::string>> members{
      {"id", random_text(random)},       {"date", "\"" + random_date(random) + "\""},
      {"appName", random_text(random)},  {"raw", random_text(random)},
      {"text", random_text(random)},     {"engine", random_text(random)},
      {"seconds", random_number(random)}, {"latencyMs", random_latency(random)},
      {"mode", random_text(random)},     {"language", below(random, 2) ? random_text(random) : "null"}};
  std::string out;
  if (below(random, 3) == 0) {
    out = "[";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i].second;
    return out + "]";
  }
  if (below(random, 2)) members.pop_back();
  std::shuffle(members.begin(), members.end(), random);
  out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + ("\"" + members[i].first + "\":") + members[i].second;
  return out + "}";
}

std::string random_history(Random& random) {
  std::string out = "[";
  for (std::size_t n = below(random, 4), i = 0; i < n; ++i) out += (i ? "," : "") + random_entry(random);
  return out + "]";
}

// Random edits of a valid text: bytes from the JSON alphabet inserted, dropped or replaced.
std::string mutate(Random& random, std::string text) {
  const char alphabet[] = "{}[],:\"\\0123456789-+.eEtrufalsn \n";
  for (std::size_t n = 1 + below(random, 3); n > 0 && !text.empty(); --n) {
    std::size_t at = below(random, text.size());
    char c = alphabet[below(random, sizeof alphabet - 1)];
    switch (below(random, 3)) {
      case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      case 1: text.erase(at, 1); break;
      default: text[at] = c;
    }
  }
  return text;
}

// Reads `text`; when it reads, what is written from it must read back equal. Returns whether it read.
bool check_round_trip(const std::string& text) {
  auto first = read_history_json(text);
  if (!first) return false;
  const std::string written = serialize_history(*first.value);
  auto again = read_history_json(written);
  EXPECT_TRUE(again) << "read: " << text << "\nwritten: " << written << "\nfault: " << again.error;
  if (again) {
    EXPECT_EQ(*again.value, *first.value) << "read: " << text << "\nwritten: " << written;
  }
  return true;
}

TEST(HistoryFuzz, WhatIsReadWritesBackToTheSameEntries) {
  Random random(20250304);
  int read = 0;
  for (int i = 0; i < 3000 && !HasFailure(); ++i) read += check_round_trip(random_history(random));
  EXPECT_GT(read, 2000);  // the rest hold a number such as 1e400, which no double holds: refused
}

TEST(HistoryFuzz, MutatedFilesThatStillReadWriteBackTheSame) {
  Random random(77);
  int read = 0;
  for (int i = 0; i < 5000 && !HasFailure(); ++i) read += check_round_trip(mutate(random, random_history(random)));
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace quintava
