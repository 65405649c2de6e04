#include "text/regional.h"

#include <array>

#include "base/unicode.h"

namespace quintava {
namespace {

constexpr std::string_view kNumberWords =
    "(?:zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|"
    "sixteen|seventeen|eighteen|nineteen|twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety|hundred|"
    "thousand|lakhs?|crores?|and)";

constexpr std::string_view kAmount = R"((\d[\d,]*(?:\.\d+)?))";

constexpr std::string_view kDomains = R"((com|in|org|net|co|io|ai|edu|gov|dev|app|co\.in|co\.uk))";

struct NumberWord {
  std::string_view word;
  std::uint64_t value;
};

constexpr std::array<NumberWord, 28> kUnits = {{
    {"zero", 0},     {"one", 1},        {"two", 2},        {"three", 3},     {"four", 4},
    {"five", 5},     {"six", 6},        {"seven", 7},      {"eight", 8},     {"nine", 9},
    {"ten", 10},     {"eleven", 11},    {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
    {"fifteen", 15}, {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    {"twenty", 20},  {"thirty", 30},    {"forty", 40},     {"fifty", 50},    {"sixty", 60},
    {"seventy", 70}, {"eighty", 80},    {"ninety", 90},
}};

std::optional<std::uint64_t> unit_value(std::string_view word) {
  for (const auto& u : kUnits) {
    if (u.word == word) return u.value;
  }
  return std::nullopt;
}

bool add(std::uint64_t& a, std::uint64_t b) { return !__builtin_add_overflow(a, b, &a); }
bool mul(std::uint64_t& a, std::uint64_t b) { return !__builtin_mul_overflow(a, b, &a); }

// Adds max(group, 1) × scale to the total and clears the group.
bool add_scaled(std::uint64_t& total, std::uint64_t& group, std::uint64_t scale) {
  std::uint64_t part = std::max<std::uint64_t>(group, 1);
  group = 0;
  return mul(part, scale) && add(total, part);
}

bool is_large_multiplier(std::string_view lower) {
  return lower == "lakh" || lower == "lakhs" || lower == "crore" || lower == "crores" || lower == "thousand";
}

bool is_multiplier(std::string_view lower) { return lower == "hundred" || is_large_multiplier(lower); }

std::vector<std::string> split_amount_words(std::string_view phrase) {
  std::vector<std::string> words;
  for (std::string_view piece : cached_regex(R"([\s-]+)", false).split(phrase)) {
    if (!piece.empty()) words.emplace_back(piece);
  }
  return words;
}

// True when digits, then white space, stand right before byte `start` ("2.5 lakh rupees").
bool digits_stand_before(std::string_view text, std::size_t start) {
  std::string_view before = text.substr(0, start);
  std::string_view kept = trim_end(before);
  if (kept.size() == before.size()) return false;
  auto last = char_before(kept, kept.size());
  return last && is_decimal_digit(*last);
}

std::string group_indian(std::string_view digits) {
  std::u32string d = to_code_points(digits);
  if (d.size() <= 3) return std::string(digits);
  std::u32string out = d.substr(d.size() - 3);
  std::size_t rest = d.size() - 3;
  while (rest > 0) {
    std::size_t take = rest >= 2 ? 2 : 1;
    out = d.substr(rest - take, take) + U"," + out;
    rest -= take;
  }
  return to_utf8(out);
}

std::string group_rupee_amounts(std::string text) {
  auto list = cached_regex(R"(₹(\d{4,})(?![\d,]))", false).find_all(text);
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& m : list.matches) ranges.emplace_back(m.start(1), m.end(1));
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    auto [start, end] = *it;
    text.replace(start, end - start, group_indian(std::string_view(text).substr(start, end - start)));
  }
  return text;
}

std::string rupee_amounts(std::string text) {
  text = replace_all_with(text, spoken_rupees_pattern(), true, rupee_words_to_amount);
  text = replace_all(text, R"(\b)" + std::string(kAmount) + R"(\s+(lakhs?|crores?)\s+(?:rupees?|rs\.?)\b)",
                     "₹$1 $2", true);
  text = replace_all(text, R"(\b)" + std::string(kAmount) + R"(\s+(?:rupees?|rs\.?)(?![\p{L}]))", "₹$1", true);
  text = replace_all(text, R"(\b(?:rs\.?|inr)\s?(?=\d))", "₹", true);
  text = replace_all_with(text, R"(₹(\d{1,3}(?:,\d{2,3})+)(?!\d))", false, regroup_rupee_amount);
  return group_rupee_amounts(std::move(text));
}

}  // namespace

const std::string& spoken_rupees_pattern() {
  // A phrase never starts with "and": in "nine rupees and eleven rupees" the "and" stays.
  //
  // Number words are joined only by blanks and hyphens, so the words that can follow a start form
  // one run, and every later start in that run reads a tail of it: when no currency word follows
  // the run read from a start, none follows from a later start either. The second alternative
  // takes that run and skips past it, so the search does not read the same run again from each of
  // its words (which made a long run of number words cost the square of its length). It never
  // matches, so the matches are those of the first alternative alone.
  static const std::string pattern = std::string(R"(\b(?!and\b)(?:((?:)") + std::string(kNumberWords) +
                                     R"([\s-]+)*)" + std::string(kNumberWords) +
                                     R"()\s+(rupees?|rs\.?)(?![\p{L}])|(?:)" + std::string(kNumberWords) +
                                     R"([\s-]+)*+(*SKIP)(*FAIL)))";
  return pattern;
}

std::optional<std::uint64_t> parse_number_words(const std::vector<std::string>& words) {
  std::uint64_t group = 0, total = 0;
  bool seen = false;
  for (const auto& w : words) {
    std::string lower = to_lower(w);
    if (lower == "and") continue;
    seen = true;
    bool ok = true;
    if (auto unit = unit_value(lower)) {
      ok = add(group, *unit);
    } else if (lower == "hundred") {
      group = std::max<std::uint64_t>(group, 1);
      ok = mul(group, 100);
    } else if (lower == "thousand") {
      ok = add_scaled(total, group, 1'000);
    } else if (lower == "lakh" || lower == "lakhs") {
      ok = add_scaled(total, group, 100'000);
    } else if (lower == "crore" || lower == "crores") {
      // Everything said so far is the number of crores; "lakh crore" is a lakh of crores.
      ok = add(total, group);
      group = 0;
      if (ok && total == 0) total = 1;
      ok = ok && mul(total, 10'000'000);
    } else {
      return std::nullopt;
    }
    if (!ok) return std::nullopt;  // too large: the phrase stays as spoken
  }
  if (!seen || !add(total, group)) return std::nullopt;
  return total;
}

std::string rupee_words_to_amount(const Captures& match) {
  std::string spoken(match.get(0));
  std::vector<std::string> words = split_amount_words(match.get(1));
  if (words.empty()) return spoken;
  std::string last = to_lower(words.back());
  std::string currency(match.get(2));
  // An amount already in digits ("2.5 lakh rupees") is left to the digits steps.
  if (is_multiplier(to_lower(words.front())) && digits_stand_before(match.subject(), match.start())) return spoken;

  if (words.size() >= 2 && (last.rfind("lakh", 0) == 0 || last.rfind("crore", 0) == 0)) {
    std::vector<std::string> head(words.begin(), words.end() - 1);
    bool plain_head = true;
    for (const auto& w : head) plain_head = plain_head && !is_large_multiplier(to_lower(w));
    auto value = parse_number_words(head);
    if (value && (words.size() == 2 || plain_head)) return std::to_string(*value) + " " + last + " " + currency;
  }
  auto value = parse_number_words(words);
  if (value && (words.size() > 1 || *value > 9)) return std::to_string(*value) + " " + currency;
  return spoken;
}

std::string regroup_rupee_amount(const Captures& match) {
  std::string digits;
  for (char c : match.get(1)) {
    if (c != ',') digits.push_back(c);
  }
  return "₹" + digits;
}

std::string apply_regional_format(std::string_view text, RegionalFormat region) {
  std::string email_pattern =
      std::string(R"(\b([a-z0-9][a-z0-9._+-]*)\s+(?:at the rate(?: of)?|at)\s+([a-z0-9-]+)\s*(?:dot|\.)\s*)") +
      std::string(kDomains) + R"(\b)";
  std::string out = replace_all(text, email_pattern, "$1@$2.$3", true);
  if (region != RegionalFormat::india) return out;
  return rupee_amounts(std::move(out));
}

std::string indic_full_stop(std::string_view text, std::optional<std::string_view> language) {
  std::string out(text);
  if (language != "mr" && language != "sa") {
    out = replace_all(out, R"((?<=[\x{0900}-\x{097F}])\.(?=\s|$))", "।", false);
  }
  out = replace_all(out, R"((?<=[\x{0980}-\x{09FF}])\.(?=\s|$))", "।", false);
  out = replace_all(out, R"((?<=[\x{0A00}-\x{0A7F}])\.(?=\s|$))", "।", false);
  out = replace_all(out, R"((?<=[\x{0600}-\x{06FF}])\.(?=\s|$))", "۔", false);
  return replace_all(out, R"(\s+([।۔]))", "$1", false);
}

std::optional<std::string_view> indic_prompt_sentence(std::string_view language) {
  struct Sample {
    std::string_view code, sentence;
  };
  static constexpr Sample kSamples[] = {
      {"hi", "नमस्ते, आज हम योजना पर बात करेंगे।"},
      {"mr", "नमस्कार, आज आपण योजनेबद्दल बोलू."},
      {"ne", "नमस्ते, आज हामी योजनाको बारेमा कुरा गर्छौं।"},
      {"bn", "নমস্কার, আজ আমরা পরিকল্পনা নিয়ে কথা বলব।"},
      {"pa", "ਸਤ ਸ੍ਰੀ ਅਕਾਲ, ਅੱਜ ਅਸੀਂ ਯੋਜਨਾ ਬਾਰੇ ਗੱਲ ਕਰਾਂਗੇ।"},
      {"gu", "નમસ્તે, આજે આપણે યોજના વિશે વાત કરીશું."},
      {"ta", "வணக்கம், இன்று நாம் திட்டத்தைப் பற்றி பேசுவோம்."},
      {"te", "నమస్కారం, ఈ రోజు మనం ప్రణాళిక గురించి మాట్లాడుదాం."},
      {"kn", "ನಮಸ್ಕಾರ, ಇಂದು ನಾವು ಯೋಜನೆಯ ಬಗ್ಗೆ ಮಾತನಾಡೋಣ."},
      {"ml", "നമസ്കാരം, ഇന്ന് നമ്മൾ പദ്ധതിയെക്കുറിച്ച് സംസാരിക്കാം."},
      {"ur", "السلام علیکم، آج ہم منصوبے پر بات کریں گے۔"},
  };
  for (const auto& s : kSamples) {
    if (s.code == language) return s.sentence;
  }
  return std::nullopt;
}

}  // namespace quintava
