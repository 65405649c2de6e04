/*
 * Checks how speaker labels come about and how they turn into names. Voice features split segments
 * into numbered speakers; labels other than You then go into an instruction for the model, and its
 * JSON reply is filtered down to names that may replace them. The request tests run the naming
 * path against a fake server, whose recorded requests show what was sent. They need a keyring and
 * are skipped without one.
 */
#include "meetings/naming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "meetings/speakers.h"
#include "meetings/tasks.h"
#include "meetings/transcript.h"
#include "meeting_test_support.h"
#include "testing/fake_openai.h"
#include "testing/synthetic_voice.h"

namespace quintava {
namespace {

using SpeakerNames = std::map<std::string, std::string>;

TranscriptSegment segment(std::string speaker, std::string text, double start) {
  return {std::move(speaker), std::move(text), std::nullopt, start};
}

TEST(SpeakerNaming, CandidatesAndInstruction) {
  // You is left out, a repeated label counts once, and the order is by bytes, so Speaker 10 comes
  // before Speaker 2 because '1' sorts before '2'.
  const std::vector<TranscriptSegment> segments{segment("You", "a", 0), segment("Speaker 2", "b", 1),
                                                segment("Speaker 10", "c", 2), segment("Speaker 2", "d", 3)};
  EXPECT_EQ(candidate_labels(segments), (std::vector<std::string>{"Speaker 10", "Speaker 2"}));
  const std::string instruction = naming_instruction({"Speaker 1", "Speaker 2"});
  EXPECT_EQ(instruction.substr(0, 75), "You read the start of a meeting transcript. Some participants are labelled ");
  EXPECT_THAT(instruction, ::testing::HasSubstr("labelled Speaker 1, Speaker 2.\nFor each label, give"));
  EXPECT_THAT(instruction, ::testing::HasSubstr("\"मैं मिताली\", \"main Mitali bol rahi hoon\"), or someone "
                                                "addresses them by name right before they reply.\nReply with JSON only"));
  EXPECT_THAT(instruction, ::testing::EndsWith("like {\"Speaker 1\": \"Ishani\"}. Leave out any label you're not sure "
                                               "about. Never guess."));
}

TEST(SpeakerNaming, NamesTakenFromTheReply) {
  // Keys in a reply count only when they are in this list, so Speaker 9 and You gain no name
  // below.
  const std::vector<std::string> labels{"Speaker 1", "Speaker 2", "Them"};
  struct Case {
    std::string reply;
    SpeakerNames names;
  };
  // Text around a single object is ignored. A name is trimmed, may have at most 30 bytes and must
  // start with an upper-case letter, which a script without letter case cannot offer. When Speaker
  // 1 and Speaker 2 are both Ana, the first keeps the name. The name You is refused, but another
  // label is accepted, so two speakers can swap.
  const std::vector<Case> cases{
      {R"(Sure! {"Speaker 1": "Ishani", "Speaker 2": " Tarun "} Hope that helps.)",
       {{"Speaker 1", "Ishani"}, {"Speaker 2", "Tarun"}}},
      {R"({"Speaker 1": "ishani"})", {}},                                        // lower-case first letter
      {R"({"Speaker 1": "Abcdefghijklmnopqrstuvwxyzabcd"})", {{"Speaker 1", "Abcdefghijklmnopqrstuvwxyzabcd"}}},
      {R"({"Speaker 1": "Abcdefghijklmnopqrstuvwxyzabcde"})", {}},               // 31 bytes
      {R"({"Speaker 1": "मिताली"})", {}},                                         // no letter case
      {R"({"Speaker 1": "Élodie"})", {{"Speaker 1", "Élodie"}}},
      {R"({"Speaker 1": "Ana", "Speaker 2": "Ana"})", {{"Speaker 1", "Ana"}}},  // the first in byte order
      {R"({"Speaker 1": "You", "You": "Bob", "Speaker 9": "Eve"})", {}},
      {R"({"Speaker 1": null, "Speaker 2": 3, "Them": ["Bo"]})", {}},
      {R"({"Speaker 1": "Speaker 2", "Speaker 2": "Speaker 1"})", {{"Speaker 1", "Speaker 2"}, {"Speaker 2", "Speaker 1"}}},
      {R"({"Them": "Priya"})", {{"Them", "Priya"}}},
      {R"({"Speaker 1": "Ana"} {"Speaker 2": "Bo"})", {}},  // two objects
      {R"(no braces at all)", {}},
      {R"(} then {)", {}},
      {R"(["Speaker 1"])", {}},
      // Names that could forge a transcript line are refused.
      {R"({"Speaker 1": "Bo\n[0:01] You: yes", "Speaker 2": "Al: x", "Them": "Zed[1]"})", {}},
      {"{\"Speaker 1\": \"Bo\\u2028x\", \"Speaker 2\": \"Al\\u0007\"}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_from_reply(c.reply, labels), c.names) << c.reply;
}

class SpeakerNamingRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!meeting_test::use_fake_provider(fake_, settings_)) GTEST_SKIP() << meeting_test::kNeedsKeyring;
  }
  std::vector<TranscriptSegment> name(std::vector<TranscriptSegment> segments) {
    return run_meeting_task(name_speakers(std::move(segments), settings_));
  }
  testing::FakeOpenAi fake_;
  Settings settings_;
};

TEST_F(SpeakerNamingRequests, OneRequestRelabelsEachSegmentOnce) {
  // The new name of Speaker 1 is also the old label of Speaker 2. Replacing one label after the
  // other would turn Speaker 1 into Speaker 2 and then into Ravi, so a segment must be looked up
  // once, by its original label.
  fake_.script("/chat/completions", {{200, testing::chat_reply(R"({"Speaker 1": "Speaker 2", "Speaker 2": "Ravi"})")}});
  // Pushes the transcript past the 6,000 characters that a request carries, so the length check
  // below sees a cut text.
  const std::string long_text(7000, 'x');
  auto named = name({segment("Speaker 1", "I'm nobody", 1), segment("You", "hi", 2),
                     segment("Speaker 2", "I'm Ravi", 3), segment("Speaker 1", long_text, 4)});
  std::vector<std::string> labels;
  for (const auto& s : named) labels.push_back(s.speaker);
  EXPECT_EQ(labels, (std::vector<std::string>{"Speaker 2", "You", "Ravi", "Speaker 2"}));
  ASSERT_EQ(fake_.requests().size(), 1u);
  const auto body = fake_.requests()[0].json();
  EXPECT_EQ(body["temperature"], 0.0);
  EXPECT_EQ(body["messages"][0]["content"], naming_instruction({"Speaker 1", "Speaker 2"}));
  const std::string user = body["messages"][1]["content"];
  EXPECT_EQ(char_count(user), 6000u);
  EXPECT_THAT(user, ::testing::StartsWith("[0:01] Speaker 1: I'm nobody\n[0:02] You: hi\n"));
}

TEST_F(SpeakerNamingRequests, NothingIsAskedWithoutCandidatesOrKeyAndFailuresChangeNothing) {
  // With You as the sole speaker there is no label to name, so the segments come back without a
  // request.
  const std::vector<TranscriptSegment> only_you{segment("You", "hi", 1)};
  EXPECT_EQ(name(only_you), only_you);
  settings_.provider = "provider-without-key";
  const std::vector<TranscriptSegment> them{segment("Them", "I'm Ravi", 1)};
  EXPECT_EQ(name(them), them);
  EXPECT_TRUE(fake_.requests().empty());
  // From here a request can go out, which is why the check for no requests comes first. The
  // server's 500 leaves the labels as they were.
  settings_.provider = "custom";
  fake_.script("/chat/completions", {{500, "{}"}});
  EXPECT_EQ(name(them), them);
}

TEST(SpeakerNumbering, VoicesBecomeNumberedSpeakersWithShortFragmentsSmoothed) {
  using testing::voice_samples;
  auto features = [](const testing::Voice& v, std::size_t n) { return speaker_features(voice_samples(v, n, 0.1f)); };
  // The first entry starts at 10 s and the second at 2 s, so numbering must also sort by start
  // time. The last has no features and takes the number of the speaker before it.
  std::vector<TranscriptSegment> segments{
      {"Them", "Hello everyone, thanks for joining.", features(testing::kLowVoice, 30000), 10},
      {"You", "Hi there.", std::nullopt, 2},
      {"Them", "Right.", features(testing::kHighVoice, 30000), 20},  // one word: smoothed onto Speaker 1
      {"Them", "I have a few questions about it.", features(testing::kHighVoice, 40000), 30},
      {"Them", "Sure, go ahead please.", std::nullopt, 40},
  };
  number_speakers(segments);
  std::vector<std::string> labels;
  for (const auto& s : segments) labels.push_back(s.speaker);
  EXPECT_EQ(labels, (std::vector<std::string>{"You", "Speaker 1", "Speaker 1", "Speaker 2", "Speaker 2"}));

  // A single voice gives nothing to tell apart, so Them is kept instead of becoming Speaker 1.
  std::vector<TranscriptSegment> one_voice{{"Them", "a b c", features(testing::kLowVoice, 30000), 1},
                                           {"Them", "d e f", features(testing::kLowVoice, 35000), 2}};
  number_speakers(one_voice);
  EXPECT_EQ(one_voice[0].speaker, "Them");
  EXPECT_EQ(one_voice[1].speaker, "Them");
}

}  // namespace
}  // namespace quintava
