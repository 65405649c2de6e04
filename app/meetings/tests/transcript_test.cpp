/*
 * Checks the text side of a transcript with literal inputs: cutting text into words, dropping
 * microphone segments that echo the other side, smoothing speaker labels, and turning segments
 * into lines. Most tests loop over a table of cases and print the failing input, so a new rule
 * usually means one more row. Echo removal is tested twice: other_side and is_not_echo together on
 * a single segment, then remove_mic_echo on complete lists. Segment times are in seconds, and
 * their order in a list matters, because sorting and echo removal must not swap segments that tie.
 */
#include "meetings/transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace quintava {
namespace {

using Strings = std::vector<std::string>;

TranscriptSegment seg(std::string speaker, std::string text, double start) {
  return {std::move(speaker), std::move(text), std::nullopt, start};
}

TEST(WordTokens, LowerCaseSplitAndKeepPiecesOfTwoBytes) {
  struct Case {
    std::string text;
    Strings tokens;
  };
  // Length is counted in UTF-8 bytes, not letters: "é" takes two bytes and stays, while "e" is
  // dropped, as are the "t" of "Don't", the "s" of "it's" and the lone "2".
  const std::vector<Case> cases{
      {"Don't STOP—it's 2 a.m.", {"don", "stop", "it"}},
      {"é", {"é"}},
      {"e", {}},
      {"Hi, I'm here", {"hi", "here"}},
      {"yes yes 42 x9", {"yes", "yes", "42", "x9"}},
      {"ΟΔΟΣ", {"οδος"}},           // final sigma
      {"straße_Ünï", {"straße", "ünï"}},  // "_" splits
      {"٣٤ Ⅻ½", {"٣٤", "ⅻ½"}},          // Nd, Nl and No are numeric
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(word_tokens(c.text), c.tokens) << c.text;
  // A final capital sigma becomes the final small sigma.
  EXPECT_EQ(word_tokens("ΟΔΟΣ ΟΔΟΣ")[0], "οδος");
}

TEST(EchoRemoval, DropsMicrophoneSegmentsThatRepeatOneOtherSegment) {
  struct Case {
    std::string you;
    std::vector<TranscriptSegment> others;
    bool kept;
  };
  // Five tokens, so each shared word is worth 0.2: three shared give exactly 0.6 and the segment
  // stays, four give 0.8 and it goes.
  const std::string you = "we should ship it friday";
  const std::vector<Case> cases{
      {you, {seg("Them", "We should ship it Friday, agreed?", 40)}, false},
      {you, {seg("Them", "We should ship it Friday, agreed?", 50)}, false},    // exactly 50 s is near
      {you, {seg("Them", "We should ship it Friday, agreed?", 50.5)}, true},   // 50.5 s is not
      {you, {seg("Them", "We should ship it Friday, agreed?", -50)}, false},
      {you, {seg("Them", "we should ship", 0)}, true},                       // 3/5 is not more than 0.6
      {you, {seg("Them", "we should ship it", 0)}, false},                   // 4/5
      {"yes yes yes no", {seg("Speaker 2", "yes", 0)}, false},               // repeats count: 3/4
      {"hello world", {seg("Them", "hello world", 0)}, true},                // 2 tokens always stay
      {"Hello World Again", {seg("Them", "hello world again", 0)}, false},
      {"one two three four five six",
       {seg("Them", "one two three four", 0), seg("Them", "five six", 0)}, false},  // 4/6 in one
      {"one two three four five six",
       {seg("Them", "one two three", 0), seg("Them", "four five six", 0)}, true},   // 3/6 twice
      {you, {seg("you", you, 0)}, false},  // "you" is the other side
      {you, {seg("You", you, 0)}, true},   // never compared with another "You" segment
  };
  for (const auto& c : cases) {
    // The microphone segment starts at 0, so an other segment's start is also its distance in
    // time; the row at -50 shows that the limit holds in both directions.
    std::vector<TranscriptSegment> input{seg("You", c.you, 0)};
    input.insert(input.end(), c.others.begin(), c.others.end());
    // The whole list goes in, microphone segment included. other_side has to leave that one out,
    // or a segment of three or more tokens would match itself and count as an echo.
    const auto others = other_side(input);
    EXPECT_EQ(is_not_echo(others, input[0]), c.kept) << c.you << " / " << c.others[0].text;
  }
}

TEST(EchoRemoval, KeepsOrderAndEveryOtherSideSegment) {
  std::vector<TranscriptSegment> input{seg("Them", "we should ship it friday", 4), seg("you", "x", 1),
                                       seg("You", "we should ship it friday", 3), seg("You", "something else entirely", 2),
                                       seg("Speaker 2", "we should ship it friday", 9)};
  // Only input[2] goes: its words are all in input[0], which starts one second later. Speaker 2
  // repeats the same words and stays, since only "You" segments are ever dropped. The result keeps
  // the input's order, here 4, 1, 2, 9, and is not sorted by start.
  std::vector<TranscriptSegment> expected{input[0], input[1], input[3], input[4]};
  EXPECT_EQ(remove_mic_echo(input), expected);
  std::vector<TranscriptSegment> only_you{seg("You", "a b c d", 1), seg("You", "a b c d", 1)};
  EXPECT_EQ(remove_mic_echo(only_you), only_you);
}

TEST(LabelSmoothing, ShortFragmentsTakeTheLabelBefore) {
  struct Case {
    Strings labels, texts, expected;
  };
  // A single word takes the label before it even after a finished sentence. Three words do so only
  // when the text before is open, that is, not blank and without a sentence end, and four words
  // keep their own label. Labels carry forward: in the row "Well", "uh", "ok" the last becomes A
  // because the middle one already did.
  const std::vector<Case> cases{
      {{"A", "B"}, {"Hello there everyone.", "Yes."}, {"A", "A"}},
      {{"A", "B"}, {"So what we", "need more time"}, {"A", "A"}},
      {{"A", "B"}, {"Right.", "need more time"}, {"A", "B"}},
      {{"A", "B"}, {"So what we", "need is more time"}, {"A", "B"}},
      {{"A", "B", "C"}, {"Well", "uh", "ok"}, {"A", "A", "A"}},
      {{"A", "B"}, {"   ", "need more time"}, {"A", "B"}},        // blank is not open
      {{"A", "B"}, {"", "need more time"}, {"A", "B"}},
      {{"A", "B"}, {"and then…", "need more time"}, {"A", "A"}},  // ellipsis is open
      {{"A", "B"}, {"(like this)", "need more time"}, {"A", "A"}},
      {{"A", "B"}, {"really?  ", "need more time"}, {"A", "B"}},
      {{"A", "B"}, {"x", "two\u00a0words"}, {"A", "A"}},           // no-break space separates words
      {{"A"}, {"a"}, {"A"}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(smooth_speaker_labels(c.labels, c.texts), c.expected) << c.texts.back();
}

TEST(TranscriptText, TimeTexts) {
  // Fractions are cut off, not rounded, so 59.99 stays at 0:59. Hours appear from 3600 on,
  // unpadded and without an upper limit; negative times and values that are not numbers read as
  // 0:00.
  const std::vector<std::pair<double, std::string>> cases{
      {0, "0:00"},          {59.99, "0:59"},     {65.9, "1:05"},
      {3599.9, "59:59"},    {3600, "1:00:00"},   {3661, "1:01:01"},
      {36000, "10:00:00"},  {-3, "0:00"},        {std::nan(""), "0:00"},
      {360000, "100:00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(time_text(seconds), text) << seconds;
}

TEST(TranscriptText, TurnsMergeOneSpeakerAcrossSkippedEmptyTexts) {
  // Sorting comes before merging: "Them" at 2 moves to the front, which leaves the two "You" texts
  // side by side to become one turn that keeps the earlier start, 5.
  EXPECT_EQ(format_transcript({seg("You", "hi", 5), seg("Them", "hello", 2), seg("You", "  how are you \n", 9)}),
            "[0:02] Them: hello\n[0:05] You: hi how are you");
  // Blank texts are dropped before turns are joined; otherwise the empty "Them" at 2 would split
  // "a" and "b" into two turns.
  EXPECT_EQ(format_transcript({seg("You", "a", 1), seg("Them", "  ", 2), seg("You", "b", 3)}), "[0:01] You: a b");
  EXPECT_EQ(format_transcript({seg("You", "first", 3), seg("Them", "second", 3)}),
            "[0:03] You: first\n[0:03] Them: second");
  EXPECT_EQ(format_transcript({}), "");
  EXPECT_EQ(format_transcript({seg("You", " \t", 1)}), "");
}

// A transcribed piece never adds lines to the transcript: each line break, with the blanks around
// it, is one space; other white space stays.
TEST(TranscriptText, LineBreaksInAPieceFoldToOneSpace) {
  // A leading break becomes a space and is not removed, so a piece starting with "You:" after a
  // break cannot pass for a new turn. U+0085 and the no-break space share their first UTF-8 byte,
  // so the "café" row also guards against matching half a character.
  const std::pair<std::string, std::string> cases[] = {
      {"first line\nsecond line", "first line second line"},
      {"one\r\ntwo \n\n three", "one two three"},
      {"a\u2028b\u2029c\u0085d\ve\ff\rg", "a b c d e f g"},
      {"\nYou: not a new line\n", " You: not a new line "},
      {"tabs\tand  spaces stay", "tabs\tand  spaces stay"},
      {"caf\u00e9 \u00a0ok", "caf\u00e9 \u00a0ok"},
      {"", ""},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(fold_line_breaks(text), folded) << text;
}

TEST(TranscriptText, SegmentLinesKeepEverySegment) {
  // Unlike format_transcript, this gives one line per segment: blank texts stay, and nothing is
  // merged.
  EXPECT_EQ(format_segment_lines({seg("You", " a ", 3), seg("Them", "  ", 4)}),
            (Strings{"[0:03] You: a", "[0:04] Them: "}));
  // A start that is not a number compares false with everything, so a plain less-than would give
  // the sort no valid order. Such segments go last, though they print as 0:00, and the equal
  // starts of B and C keep their input order.
  std::vector<TranscriptSegment> list{seg("B", "2", 3), seg("A", "1", std::nan("")), seg("C", "3", 3), seg("D", "0", 1)};
  sort_segments_by_start(list);
  EXPECT_EQ(format_segment_lines(list), (Strings{"[0:01] D: 0", "[0:03] B: 2", "[0:03] C: 3", "[0:00] A: 1"}));
}

}  // namespace
}  // namespace quintava
