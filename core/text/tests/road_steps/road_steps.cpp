// Runs the rules road (what the clean-up does without a model: code terms, spoken English, the
// rule clean-up, regional formats, then the formatting pipeline with every option on) once on an
// unpunctuated transcript of the given number of words, for the growth test to count under
// callgrind. A first run on a short text compiles the patterns, so that the counted call
// (`quintava_counted_road`, the function callgrind is told to count) holds only the road's work.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "text/cleanup.h"
#include "text/code_terms.h"
#include "text/polish.h"
#include "text/regional.h"
#include "text/spoken.h"

namespace {

// Dictated sentences without punctuation, so the whole transcript is one sentence.
std::string transcript(std::size_t words) {
  static const std::vector<std::string> sentences = {
      "so I think I think we should move the type script build to git hub actions this week",
      "first we fix the damn flaky test in index dot js",
      "second me and him will review the post gres migration since two years of data is a lot",
      "I didn't went to the office today morning because the cluster on kuber netes was down",
      "can you update the camel case user name field and ping me after lunch",
      "we was waiting for a information from the client about the three report they asked for",
      "finally the the release notes need a honest summary of what changed",
      "what the hell happened to the node dot js upgrade it was better then the old one",
  };
  std::ostringstream out;
  std::size_t written = 0;
  for (std::size_t s = 0; written < words; ++s) {
    std::istringstream sentence(sentences[s % sentences.size()]);
    std::string word;
    while (written < words && sentence >> word) {
      if (written > 0) out << ' ';
      out << word;
      ++written;
    }
  }
  return out.str();
}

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
  rules_road(transcript(200));
  const std::string text = transcript(std::strtoul(argv[1], nullptr, 10));
  std::string out;
  quintava_counted_road(&text, &out);
  return out.empty() ? 1 : 0;
}
