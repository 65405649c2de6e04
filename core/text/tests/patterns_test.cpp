// Every pattern built into the text engine compiles. A pattern that does not would no longer end
// the program, so nothing else would notice it: this drives every text function through each of
// its branches and then asks the cache which patterns failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/cleanup.h"
#include "text/helpers.h"
#include "text/polish.h"
#include "text/re.h"
#include "text/regional.h"

namespace quintava {
namespace {

TEST(BuiltInPatterns, EveryOneCompiles) {
  const std::vector<std::string> inputs = {
      "hi john i think camel case user name and index dot js is me and him. first, buy milk. "
      "second, call mom. thanks sarah",
      "Shopping list:\n- eggs\n- milk",
      "Okay so I need three things from the store: eggs, milk and bread. That's all.",
      "My plan for today. Firstly eggs. Secondly milk. Finally bread. That's all I need.",
      "bullet point eggs",
      "Hi Sam, First point here. Second one. Third one. Fourth one. Best regards, Alex",
      "Kubernetis and github, damn it, the fuck. नमस्ते.",
  };
  for (Tone tone : {Tone::casual, Tone::veryCasual}) {
    for (Profanity profanity : {Profanity::cleanUp, Profanity::mask}) {
      FormatOptions options;
      options.dictionary = {"Kubernetes", "GitHub"};
      options.email = true;
      options.language = "hi";
      options.tone = tone;
      options.profanity = profanity;
      for (const auto& input : inputs) polish_text(input, options);
    }
  }
  apply_regional_format("two lakh rupees, 15 lakh rupees, Rs. 1,50,000 and sales at shop dot com",
                        RegionalFormat::india);
  for (const auto& input : inputs) clean_up_by_rules(input, Tone::formal);
  strip_think_tags("<think>x</think>answer");

  // Patterns that the tests of the cache break on purpose carry this comment.
  std::vector<std::string> built_in_failures;
  for (const auto& message : bad_regex_messages()) {
    if (message.find("(?#deliberately bad)") == std::string::npos) built_in_failures.push_back(message);
  }
  EXPECT_EQ(built_in_failures, std::vector<std::string>{});
}

}  // namespace
}  // namespace quintava
