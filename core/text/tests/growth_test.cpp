// The rules road's work on long unpunctuated text grows in proportion to its length: the
// instructions it runs on 5,000 words, counted by callgrind (the same on a loaded machine as on
// a quiet one), stay within 12 times those on 500 words. A step that reads the whole text again
// for each match or word (a cost quadratic in the length) pushes the ratio far past that.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The instructions of one counted run of the road on `words` words, or nothing when callgrind
// did not run; `log` receives what it wrote.
std::optional<unsigned long long> road_instructions(const std::filesystem::path& folder, int words) {
  const auto counts = folder / ("callgrind." + std::to_string(words));
  const auto log = folder / ("valgrind." + std::to_string(words) + ".log");
  const std::string command = "valgrind --tool=callgrind --collect-atstart=no "
                              "--toggle-collect=quintava_counted_road --callgrind-out-file='" +
                              counts.string() + "' '" QUINTAVA_ROAD_STEPS "' " + std::to_string(words) +
                              " >'" + log.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::ifstream in(log);
    ADD_FAILURE() << "callgrind failed on " << words << " words:\n" << in.rdbuf();
    return std::nullopt;
  }
  std::ifstream in(counts);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("totals: ")) return std::stoull(line.substr(8));
  }
  ADD_FAILURE() << "no totals in " << counts;
  return std::nullopt;
}

TEST(RulesRoadGrowth, FiveThousandUnpunctuatedWordsCostWithinTwelveTimesFiveHundred) {
  if (kSanitized) GTEST_SKIP() << "callgrind cannot run a sanitized program";
  ASSERT_EQ(std::system("valgrind --version >/dev/null 2>&1"), 0) << "valgrind is missing (scripts/bootstrap installs it)";
  std::string pattern = (std::filesystem::temp_directory_path() / "road-steps-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder(pattern);

  const auto small = road_instructions(folder, 500);
  const auto large = road_instructions(folder, 5000);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(small && large);
  ASSERT_GT(*small, 0u);
  const double ratio = static_cast<double>(*large) / static_cast<double>(*small);
  RecordProperty("instructions_500", std::to_string(*small));
  RecordProperty("instructions_5000", std::to_string(*large));
  EXPECT_LT(ratio, 12.0) << *large << " instructions on 5,000 words, " << *small << " on 500";
}

}  // namespace
