#pragma once
// The running meeting's audio turned into transcript segments: each capture's buffer is cut once
// it holds 25 s, in the middle of its quietest 0.3 s window past the first 25 s (or at 45 s when
// no window is quiet), and each chunk is transcribed by a task of its own, offline or through the
// cloud, into segments appended to the meeting's list.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meetings/meeting_state.h"
#include "records/settings.h"
#include "speech/local.h"

namespace quintava {

inline constexpr std::size_t kCutSearchStart = 400000;  // 25 s
inline constexpr std::size_t kLongestChunk = 720000;    // 45 s

// Where a buffer of `buffered` samples is cut, given its samples from index 400,000 on; nothing
// when this buffer gives no chunk yet.
std::optional<std::size_t> chunk_cut_position(std::span<const float> tail, std::size_t buffered);

// Moves the first `count` samples of the buffer into a new list; the rest move to the front.
std::vector<float> drain_chunk_samples(std::vector<float>& buffer, std::size_t count);

// One pass of the cutter over every source, starting one chunk task per chunk cut.
void cut_meeting_chunks(const MeetingClock& started, const SourceList& sources, const Settings& settings,
                        const SegmentList& segments, const ChunkTaskList& chunk_tasks);

// Starts a chunk task and adds its handle to the list (under the list's lock).
void start_chunk_task(const ChunkTaskList& chunk_tasks, std::vector<float> chunk, const Settings& settings,
                      const SegmentList& segments, const std::string& label, double chunk_start);

// True when a chunk is long and loud enough to transcribe: at least 8,000 samples and at least 3
// frames of 1,600 (the last may be shorter) with an RMS above 0.01.
bool chunk_has_speech(std::span<const float> chunk);

// The offline transcription that meeting chunks use: `transcribe_local` unless tests put a wrapper
// around it (to watch how many run at once).
using OfflineEngine = std::function<OfflineResult(std::span<const float>, const Settings&)>;
void set_offline_engine(OfflineEngine engine);

// The process-wide lock that orders the offline transcriptions of meeting chunks.
std::mutex& meeting_transcription_lock();

// The offline transcription of one chunk, one at a time in the process behind the meeting
// transcription lock. Runs on a blocking worker; chunk tasks wait for their turn before they start
// it, so that waiting chunks hold no worker.
OfflineResult transcribe_local_meeting_task(std::vector<float> samples, Settings settings);

// Transcribes one chunk and appends its segments to the list; failures leave a gap, silently.
Task<void> transcribe_meeting_chunk(std::vector<float> chunk, Settings settings, SegmentList segments,
                                    std::string label, double chunk_start);

}  // namespace quintava
