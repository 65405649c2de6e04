#pragma once
// The running meeting's shared state: its two sources, the transcribed segments and the chunk
// tasks, each behind a lock of its own, and the flag that its stop clears. The loop thread, every
// chunk task and the finishing task hold references of their own.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "meetings/meeting.h"
#include "meetings/segment.h"
#include "meetings/tasks.h"
#include "platform/clock.h"
#include "speech/audio.h"

namespace quintava {

using TimePoint = platform::Clock::TimePoint;
using Duration = platform::Clock::Duration;

// A source whose stream ended for good while no new capture could be started on it yet.
struct LostSound {
  double since = 0;   // seconds from the meeting's start at which its sound stopped
  std::string why;    // the stream's error text
  bool told = false;  // the user has been told that the meeting is not being recorded
};

// A stretch of a source without sound, in seconds from the meeting's start.
struct SoundGap {
  double start = 0;
  std::optional<double> end;  // nothing: until the meeting's end
  std::string why;            // the stream's error text
  std::string speaker;        // of the source
};

// One capture of the meeting: the microphone ("You") or the system audio ("Them").
struct MeetingSource {
  CaptureHandle capture;
  std::string speaker;
  CaptureSource source;           // what the capture records, to start it again
  std::optional<LostSound> lost;  // its stream ended; the capture holds nothing until a new one starts
  // Its stretches without sound that ended while another source's sound was still away: they go
  // into the transcript together with that one's, as one outage.
  std::vector<SoundGap> unmarked;
};

using SourceList = Shared<std::vector<MeetingSource>>;
using SegmentList = Shared<std::vector<TranscriptSegment>>;
using ChunkTaskList = Shared<std::vector<TaskHandle>>;
using RunningFlag = std::shared_ptr<std::atomic<bool>>;

// A meeting's start on the monotonic clock, with the clock it was read from: every elapsed time of
// the meeting counts from it. Holding the clock keeps it alive for the meeting's threads.
struct MeetingClock {
  std::shared_ptr<platform::Clock> clock;
  TimePoint started;

  // The platform's clock (which tests replace), started now.
  static MeetingClock start();
  TimePoint now() const { return clock->now(); }
  Duration elapsed() const { return now() - started; }
  // Whole seconds plus the fraction.
  double seconds() const { return std::chrono::duration<double>(elapsed()).count(); }
};

struct MeetingState {
  Meeting meeting;  // as built at the start
  MeetingClock started;
  SourceList sources;
  SegmentList segments;
  ChunkTaskList chunk_tasks;
  RunningFlag running;
};

}  // namespace quintava
