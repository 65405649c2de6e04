// Runs the rules road (what the clean-up does without a model: code terms, spoken English, the
// rule clean-up, regional formats, then the formatting pipeline with every option on) once on an
// unpunctuated transcript of the given number of words, for the growth test to count under
// callgrind. A first run on a short text compiles the patterns, so that the counted call
// (`quintava_counted_road`, the function callgrind is told to count) holds only the road's work.
#include <cstdlib>
#include <string>

#include "text/cleanup.h"
#include "text/code_terms.h"
#include "text/polish.h"
#include "text/regional.h"
#include "text/spoken.h"
#include "text/tests/road_steps/transcript.h"

namespace {

__attribute__((noinline)) std::string rules_road(const std::string& text) {
  quintava::FormatOptions options;
  options.dictionary = {"Kubernetes", "GitHub", "Quintava", "PostgreSQL", "Sarah"};
  options.language = "en";
  options.email = true;
  std::string out = quintava::apply_code_terms(text);
  out = quintava::fix_spoken_english(out);
  out = quintava::clean_up_by_rules(out, options.tone);
  out = quintava::apply_regional_format(out, quintava::RegionalFormat::india);
  return quintava::polish_text(out, options);
}

}  // namespace

extern "C" __attribute__((noinline)) void quintava_counted_road(const std::string* text, std::string* out) {
  *out = rules_road(*text);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using quintava::testing::dictated_transcript, quintava::testing::without_punctuation;
  rules_road(without_punctuation(dictated_transcript(200)));
  const std::string text = without_punctuation(dictated_transcript(std::strtoul(argv[1], nullptr, 10)));
  std::string out;
  quintava_counted_road(&text, &out);
  return out.empty() ? 1 : 0;
}
