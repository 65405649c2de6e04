// The stretches without sound in a meeting's transcript: the gaps of the two sides joined when they
// overlap, their notes, and how such a note stands among the speakers' lines.
#include "meetings/sound_loss.h"

#include <gtest/gtest.h>

#include "meetings/transcript.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "platform/virtual/audio_devices.h"
#include "platform/virtual/manual_clock.h"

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
      // One 10.6 s outage of the server whose two sides came back in different passes: one note,
      // as long as the sound was away on both.
      {"the sides come back a pass apart",
       {{100, 110.6, server, kYou}, {100.02, 112.6, server, kThem}},
       {"[1:40] (No sound was recorded for 11 s \u2014 the sound server stopped)"}},
      {"the sides come back three passes apart",
       {{100, 106.6, server, kThem}, {100, 112.6, server, kYou}},
       {"[1:40] (No sound was recorded for 7 s \u2014 the sound server stopped)"}},
      // One side stays away much longer, or to the end: the note lasts until the last came back.
      {"the call's sound back only much later",
       {{100, 110.6, server, kYou}, {100, 160, server, kThem}},
       {"[1:40] (No sound was recorded for 1 min \u2014 the sound server stopped)"}},
      {"the call's sound never back", {{100, 110.6, server, kYou}, {100, std::nullopt, server, kThem}},
       {"[1:40] (No sound was recorded from here to the end \u2014 the sound server stopped)"}},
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

// The meeting loop over a server's outage: both sides lost at once, the microphone recording again
// in one pass and the call's sound (the speakers' monitor) only in the next. The transcript gets one
// note, once both are back, as long as the sound was away on both.
TEST(SoundLoss, OneOutageIsOneNoteWhateverPassEachSideComesBackIn) {
  using namespace std::chrono_literals;
  const platform::Platform saved = platform::current();
  auto audio = std::make_shared<platform::virt::VirtualAudioSystem>();
  platform::virt::VirtualDeviceSetup microphone;
  microphone.name = "Microphone";
  microphone.speed = 0;
  platform::virt::VirtualDeviceSetup speakers;
  speakers.name = "Speakers";
  speakers.input = false;
  speakers.speed = 0;
  audio->set_default_input(audio->add_device(microphone));
  const auto speakers_device = audio->add_device(speakers);  // not the default output yet
  platform::current().audio = audio;

  auto clock = std::make_shared<platform::ManualClock>();
  const MeetingClock started{clock, clock->now()};
  clock->advance(100s);
  auto lost_capture = [&] {
    CaptureHandle handle;
    handle.state = std::make_shared<CaptureState>();
    handle.state->lost = CaptureLoss{platform::sound_server_gone_error, clock->now()};
    return handle;
  };
  auto sources = make_shared_guarded(std::vector<MeetingSource>{});
  sources->with([&](std::vector<MeetingSource>& list) {
    list.push_back({lost_capture(), kYou, MicrophoneSource{""}, {}, {}});
    list.push_back({lost_capture(), kThem, SystemAudioSource{}, {}, {}});
  });
  auto segments = make_shared_guarded(std::vector<TranscriptSegment>{});
  auto chunk_tasks = make_shared_guarded(std::vector<TaskHandle>{});
  const Settings settings;

  clock->advance(10600ms);
  recover_lost_sound(started, sources, settings, segments, chunk_tasks, {});
  EXPECT_TRUE(segments->copy().empty());  // the call's sound is still away
  audio->set_default_output(speakers_device);
  clock->advance(2s);
  recover_lost_sound(started, sources, settings, segments, chunk_tasks, {});
  EXPECT_EQ(format_segment_lines(segments->copy()),
            std::vector<std::string>{"[1:40] (No sound was recorded for 11 s \u2014 the sound server stopped)"});

  const auto list = sources->with([](std::vector<MeetingSource>& kept) { return std::exchange(kept, {}); });
  for (const MeetingSource& source : list) EXPECT_FALSE(source.lost) << source.speaker;
  platform::current() = saved;
}

}  // namespace
}  // namespace quintava
