#pragma once
// A meeting's sound that goes away (the sound server ends or restarts, a device is unplugged): what
// the ended capture held is transcribed at once; at each pass of the meeting loop a new capture is
// started on the same source until one starts; the stretch without sound is marked in the
// transcript, and the user is told when the sound stays away.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meetings/meeting_state.h"
#include "meetings/report.h"
#include "records/settings.h"

namespace quintava {

// One pass of the meeting loop over its sources: a capture whose stream ended has what it held
// transcribed and is marked lost; a lost source gets a new capture when one starts (its gap goes
// into the transcript once no source is lost, with the gaps of the same outage); a loss that lasts 6 s is told on the bar and in a notification, once, and
// the return after it too (the application is held only while telling). New captures start outside
// the sources' lock; a stop meanwhile drops them.
void recover_lost_sound(const MeetingClock& started, const SourceList& sources, const Settings& settings,
                        const SegmentList& segments, const ChunkTaskList& chunk_tasks,
                        const std::weak_ptr<platform::PageHost>& app);

// Where the samples that a stopped source's capture still holds end, in seconds from the meeting's
// start (`duration` is its end), and the source's gap up to the end when its sound had stopped.
struct SourceEnd {
  double samples_end = 0;
  std::optional<SoundGap> gap;
};
SourceEnd source_end(const MeetingClock& started, const MeetingSource& source, double duration);

// The gaps as notes of the transcript, one per outage: gaps that overlap (or lie a pass apart) are
// joined. When both sides were lost at once, the note lasts until the sound came back on one side
// (the other side's capture may start a few passes later: the same outage); when one side stayed
// away much longer, until the last came back.
void mark_sound_gaps(const SegmentList& segments, std::vector<SoundGap> gaps);

// The notes that `mark_sound_gaps` writes, as gaps: where each starts, how long it lasts, and why.
std::vector<SoundGap> sound_gap_notes(std::vector<SoundGap> gaps);

// The note for a gap: "(No sound was recorded for 4 s — the sound server stopped)", or "from here
// to the end" for a gap without an end. No colon: a line of the transcript names its speaker
// before the first one.
std::string sound_gap_text(const SoundGap& gap);

}  // namespace quintava
