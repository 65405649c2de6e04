// The spoken commands about the last dictation, read from utterances: tables of what each
// function makes of the phrasings a user may speak, Unicode included.
#include <gtest/gtest.h>

#include <string>

#include "dictation/voice_edit.h"

namespace quintava {
namespace {

using Words = std::vector<std::string>;

// Only . , ! ? ; and : are deleted, with nothing put in their place. They go before the trim, so
// blanks that stood beside them at either end are trimmed too.
TEST(VoiceEdit, UtterancesAreComparedLowerCasedWithoutPunctuationAndExtraBlanks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Scratch that!", "scratch that"},
      {"  Undo \t  that. ", "undo that"},
      {"DELETE THAT, PLEASE", "delete that please"},
      {"Wait; what? No: yes.", "wait what no yes"},
      {"İstanbul\u00A0trip", "i\u0307stanbul trip"},  // İ lower-cases to two characters; NBSP is white space
      {"...", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_utterance(c.in), c.out) << c.in;

  // The whole normalised utterance must equal a listed phrase. "scratch that now" therefore fails
  // on its extra word, and "please delete that" fails because the list has "please" only at the
  // end.
  for (const char* undo :
       {"Scratch that!", "  Undo   that. ", "DELETE THAT, PLEASE", "delete what I just said", "Scratch it."}) {
    EXPECT_TRUE(is_undo_phrase(undo)) << undo;
  }
  for (const char* other : {"scratch that now", "scratch", "undo", "please delete that", ""}) {
    EXPECT_FALSE(is_undo_phrase(other)) << other;
  }
}

TEST(VoiceEdit, ReplaceCommandsNameTheOldAndNewPhraseAsSpoken) {
  // These sit exactly on the capture limits: 40 characters for change, replace and swap, 30 for
  // "should be" and "should say". The patterns are anchored at both ends, so one character more
  // makes the match fail instead of capturing a shortened phrase.
  const std::string forty(40, 'x');
  const std::string thirty(30, 'y');
  struct Case {
    std::string utterance;
    std::optional<ReplaceCommand> expected;
  } cases[] = {
      {"Change cat to dog.", ReplaceCommand{"cat", "dog"}},
      {"can you replace \u201CBob\u201D with Robert", ReplaceCommand{"Bob", "Robert"}},
      {"Please swap \"red\" for \"blue\"?!", ReplaceCommand{"red", "blue"}},
      {"change the big cat to the small dog", ReplaceCommand{"the big cat", "the small dog"}},
      {"the meeting should be Tuesday", ReplaceCommand{"the meeting", "Tuesday"}},
      {"The title should say Hello World!", ReplaceCommand{"The title", "Hello World"}},
      {"change Straße to Weg", ReplaceCommand{"Straße", "Weg"}},
      {"Swap the tone for formal", std::nullopt},  // excluded old phrase
      {"change it to formal", std::nullopt},
      {"change THIS to that", std::nullopt},
      {"replace dog with DOG", std::nullopt},  // equal ignoring ASCII case
      {"change cat", std::nullopt},
      {"I want to change cat to dog", std::nullopt},
      {"change " + forty + " to z", ReplaceCommand{forty, "z"}},
      {"change " + forty + "x to z", std::nullopt},  // 41 characters cannot be captured
      {thirty + " should be z", ReplaceCommand{thirty, "z"}},
      {thirty + "y should be z", std::nullopt},
  };
  // The phrases keep their spoken case because the pattern runs on the trimmed utterance, not the
  // normalised one. Final . ! ? are stripped first, which lets the optional closing quote match
  // outside the capture, as in "blue"?!
  for (const auto& c : cases) EXPECT_EQ(parse_replace_command(c.utterance), c.expected) << c.utterance;
}

TEST(VoiceEdit, ReplacementKeepsTheCapitalAndPrefersWholeWords) {
  struct Case {
    std::string old_phrase, new_phrase, text;
    std::optional<std::string> expected;
  } cases[] = {
      {"bob", "robert", "Hi Bob, bob", "Hi Robert, bob"},
      {"bob", "Robert", "hi bob", "hi Robert"},
      {"cat", "dog", "Concatenate the cat.", "Concatenate the dog."},  // whole word before the plain match
      {"cat", "dog", "Concatenate", "Condogenate"},                    // no whole word: the first occurrence
      {"cat", "dog", "cat2 cat", "cat2 dog"},
      {"straße", "weg", "Die STRASSE und die Straße", "Die STRASSE und die Weg"},
      {"ß", "ss", "Maß", "Mass"},
      {"weg", "straße", "Weg", "Straße"},
      {"maß", "ßtraße", "Maß", "SStraße"},                   // the capital may be two characters
      {"i\u0307stanbul", "ankara", "İstanbul!", "Ankara!"},  // matched across a longer lower case
      {"stanbul", "X", "İstanbul", "İX"},
      {"i", "o", "İx i", "İx o"},  // half of İ's lower case is no match
      {"élan", "verve", "ÉLAN vital", "Verve vital"},
      {"dog", "cat", "The cat sat.", std::nullopt},
      {"Ω", "z", "ΑΩ ω", "ΑΩ z"},
  };
  // In "Concatenate the cat." the match at byte 3 touches letters and is only remembered; the one
  // at byte 16 stands alone and wins. İ takes two bytes but its lower case takes three, so
  // "stanbul" found at offset 3 of the lowered copy maps back to byte 2 of the text. A lone "i"
  // ends at offset 1, inside that lower-case form, and is skipped.
  for (const auto& c : cases) {
    EXPECT_EQ(replace_case_insensitive(c.old_phrase, c.new_phrase, c.text), c.expected) << c.text;
  }
  EXPECT_EQ(apply_replace_command(std::nullopt, "The cat sat."), std::nullopt);
  // Only the matched range is rewritten, so the trailing blank survives.
  EXPECT_EQ(apply_replace_command(ReplaceCommand{"cat", "dog"}, "The cat sat. "), "The dog sat. ");
}

// One to 13 blanks are allowed after normalising, hence 2 to 14 words. A parsed replace command
// then decides alone, by whether its old phrase occurs in the previous text; the instruction
// patterns are tried only when none was parsed.
TEST(VoiceEdit, EditCommandsAreInstructionsAboutThePreviousText) {
  const std::string previous = "The cat sat. ";
  struct Case {
    std::string utterance;
    bool expected;
  } cases[] = {
      {"Make it shorter please", true},
      {"can you make that sound a bit more professional", true},
      {"rewrite what I just said", true},
      {"Summarize the last part.", true},
      {"fix the grammar in that", true},
      {"translate that into french", true},
      {"turn this into a list", true},
      {"add thanks at the end", true},
      {"delete the last sentence", true},
      {"remove the word cat", true},
      {"remove the last sentence please", false},  // must end there
      {"shorter", false},                          // one word
      {"make it", false},
      {"change cat to dog", true},
      {"Change CAT to dog.", true},
      {"change mouse to dog", false},  // parsed, but "mouse" is not in the text
      {"change it to formal", false},  // no replace command, no instruction
      {"the weather is nice today", false},
      {"make it shorter and also add a short greeting at the very end please", true},       // 14 words
      {"make it shorter and also add a short greeting at the very end please now", false},  // 15
  };
  for (const auto& c : cases) EXPECT_EQ(parse_edit_command(c.utterance, previous), c.expected) << c.utterance;
  // The same command passes in the table above; only the previous text differs.
  EXPECT_FALSE(parse_edit_command("change cat to dog", "The dog sat."));
}

// Here any character that is not alphanumeric separates words, so "Sign-off" becomes two, whereas
// normalising an utterance keeps the hyphen.
TEST(VoiceEdit, SnippetFormAndTails) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Sign-off!", "sign off"},
      {"  ", ""},
      {"!!!", ""},
      {"Ünïcode 42nd…street", "ünïcode 42nd street"},
      {"İ", "i"},  // the combining dot separates
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_for_match(c.in), c.out) << c.in;
  // Splitting alone does not change case; the match form lower-cases before it splits.
  EXPECT_EQ(normalize_words("a-b  c٣d, ½"), (Words{"a", "b", "c٣d", "½"}));
  EXPECT_EQ(normalize_words(""), Words{});

  // Offsets count bytes and are capped at the text's size, 13 here.
  EXPECT_EQ(tail_from("The cat sat. ", 12), " ");
  EXPECT_EQ(tail_from("The cat sat. ", 13), "");
  // é takes two bytes, so the blank starts at 3.
  EXPECT_EQ(tail_from("né ", 3), " ");
  EXPECT_EQ(scratch_label(), "scratch");
}

}  // namespace
}  // namespace quintava
