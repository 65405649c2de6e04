// The stretches without sound in a meeting's transcript: the gaps of the two sides joined when they
// overlap, their notes, and how such a note stands among the speakers' lines.
#include "meetings/sound_loss.h"

#include <gtest/gtest.h>

#include "meetings/transcript.h"
#include "platform/audio.h"

namespace quintava {
namespace {

std::vector<std::string> gap_lines(std::vector<SoundGap> gaps) {
  auto segments = make_shared_guarded(std::vector<TranscriptSegment>{});
  mark_sound_gaps(segments, std::move(gaps));
  return format_segment_lines(segments->copy());
}

TEST(SoundGaps, OverlappingGapsAreOneNoteAndEachSaysWhy) {
  const std::string server = platform::sound_server_gone_error, device = platform::device_gone_error;
  struct Case {
    const char* name;
    std::vector<SoundGap> gaps;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"both sides at a server's restart",
       {{12.4, 16.2, server, kYou}, {11.9, 16.1, server, kThem}},
       {"[0:11] (No sound was recorded for 5 s \u2014 the sound server stopped)"}},
      {"a lost microphone, then the speakers much later",
       {{65, 185, device, kYou}, {300, std::nullopt, device, kThem}},
       {"[1:05] (No sound was recorded for 2 min \u2014 the microphone went away)",
        "[5:00] (No sound was recorded from here to the end \u2014 the speakers went away)"}},
      {"the server's end explains the other side's",
       {{10, 12, device, kThem}, {11, 70.5, server, kYou}},
       {"[0:10] (No sound was recorded for 1 min 1 s \u2014 the sound server stopped)"}},
      {"a gap that lasts to the end takes in a later one", {{30, std::nullopt, "odd", kYou}, {40, 50, server, kThem}},
       {"[0:30] (No sound was recorded from here to the end \u2014 the sound server stopped)"}},
      {"a blink still counts", {{3, 3.01, "odd", kYou}}, {"[0:03] (No sound was recorded for 1 s \u2014 the recording stopped)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(gap_lines(c.gaps), c.lines) << c.name;
}

// A note has no speaker: it neither joins its neighbours' turns nor another note, names no one,
// and is no speech of the other side.
TEST(SoundGaps, ANoteStandsOnItsOwnLine) {
  const std::vector<TranscriptSegment> segments = {
      {kYou, "Shall we start?", std::nullopt, 1},
      {kNoSpeaker, "(No sound was recorded for 4 s \u2014 the sound server stopped)", std::nullopt, 5},
      {kNoSpeaker, "(No sound was recorded for 2 s \u2014 the microphone went away)", std::nullopt, 20},
      {kYou, "Yes, let's.", std::nullopt, 30},
  };
  EXPECT_EQ(format_transcript(segments),
            "[0:01] You: Shall we start?\n"
            "[0:05] (No sound was recorded for 4 s \u2014 the sound server stopped)\n"
            "[0:20] (No sound was recorded for 2 s \u2014 the microphone went away)\n"
            "[0:30] You: Yes, let's.");
  EXPECT_TRUE(other_side(segments).empty());
}

}  // namespace
}  // namespace quintava
