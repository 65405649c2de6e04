/*
 * Cuts buffered meeting audio into chunks and runs each chunk through its own coroutine until it
 * ends as transcript segments or as a gap. The cutter walks the sources, drains a chunk from a
 * capture buffer and starts a task, which first drops chunks without speech and then takes the
 * offline or the cloud path. Tasks share the segment list, and offline ones also share a single
 * turn. Because tasks append as they finish, list order need not follow time; the start stored in
 * each segment carries the time.
 */
#include "meetings/chunks.h"

#include <algorithm>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/unicode.h"
#include "meetings/provider.h"
#include "meetings/regions.h"
#include "meetings/samples.h"
#include "meetings/transcript.h"
#include "meetings/voice_features.h"
#include "speech/api.h"

namespace quintava {

namespace {

constexpr std::size_t kWindow = 4800;
constexpr std::size_t kWindowCentre = 2400;
// Serves two tests: a cut window must lie below this RMS, while a frame counts as active only
// above it. A level of exactly 0.01 passes neither.
constexpr float kQuiet = 0.01f;
constexpr std::size_t kShortestChunk = 8000;
constexpr std::size_t kActivityFrame = 1600;
constexpr std::size_t kFewestActiveFrames = 3;
constexpr auto kRetryWait = std::chrono::seconds(3);

std::mutex engine_lock;
OfflineEngine installed_engine;

// Returns a copy made under the lock, so replacing the engine does not disturb a transcription
// already running. An empty installed engine selects the default, so setting an empty one restores
// it.
OfflineEngine offline_engine() {
  std::lock_guard guard(engine_lock);
  return installed_engine ? installed_engine : OfflineEngine(&transcribe_local);
}

// The text of a transcribed piece as it enters the transcript: on one line, filtered, trimmed.
std::string piece_text(std::string_view transcribed) { return strip_hallucinations(fold_line_breaks(transcribed)); }

// Inserts the whole batch under one lock, so the pieces of one chunk stay adjacent even when other
// tasks append at the same time.
void append_segments(const SegmentList& segments, std::vector<TranscriptSegment> pieces) {
  if (pieces.empty()) return;
  segments->with([&pieces](std::vector<TranscriptSegment>& list) {
    list.insert(list.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
  });
}

// The turns of the offline transcriptions of meeting chunks, one at a time and first come, first
// served. A chunk task waits for its turn on the meetings' pool, holding no thread, and only then
// hands its chunk to a blocking worker: a backlog of chunks (a slow computer, a long meeting) never
// takes the blocking workers that dictation, pasting and the network need.
class OfflineTurns {
 public:
  // The channel has room for one message: the first send completes at once, and a second one
  // suspends its coroutine until the first message is received.
  Task<void> take() {
    const boost::system::error_code taken;
    co_await turn_.async_send(taken, boost::asio::use_awaitable);
  }
  // Receiving the stored message frees the slot, which lets the next waiting send complete. Call
  // it only after a completed take, or it would release another task's turn.
  void give_back() { turn_.try_receive([](boost::system::error_code) {}); }

 private:
  // Holds one message while a turn is taken; the next taker waits until it is received.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> turn_{meeting_executor(), 1};
};

OfflineTurns& offline_turns() {
  static OfflineTurns turns;
  return turns;
}

// Gives the turn back however the transcription ends.
struct OfflineTurn {
  OfflineTurn() = default;
  // A copy would give the turn back twice, so copying is ruled out.
  OfflineTurn(const OfflineTurn&) = delete;
  OfflineTurn& operator=(const OfflineTurn&) = delete;
  ~OfflineTurn() { offline_turns().give_back(); }
};

Task<void> transcribe_offline(std::vector<float> chunk, Settings settings, SegmentList segments, std::string label,
                              double chunk_start) {
  co_await offline_turns().take();
  // Built only after the take has completed, so a take that throws gives nothing back. It lives
  // until the coroutine ends, so the append below still happens within the turn.
  const OfflineTurn turn;
  auto job = [samples = std::move(chunk), copy = settings]() mutable {
    return transcribe_local_meeting_task(std::move(samples), std::move(copy));
  };
  OfflineResult result;
  bool failed = false;
  try {
    result = co_await run_blocking(std::move(job));
  } catch (...) {
    failed = true;  // the worker ended abnormally: a gap, like a failed transcription
  }
  if (failed || !result.ok()) co_return;
  std::string text = piece_text(from_utf8_lossy(result.transcript->text));
  if (text.empty()) co_return;
  std::vector<TranscriptSegment> piece;
  // The offline path yields one segment for the whole chunk, stamped with the chunk's start and
  // without voice features.
  piece.push_back({std::move(label), std::move(text), std::nullopt, chunk_start});
  append_segments(segments, std::move(piece));
}

Task<ApiResult<CloudTranscript>> send_regions(const std::vector<float>& audio, ProviderConfig config,
                                              const Settings& settings) {
  // Copies the audio because the request consumes its samples, and the caller may need the same
  // ones for a second attempt.
  std::vector<float> samples = audio;
  std::string language = settings.language;
  std::vector<std::string> dictionary = settings.dictionary;
  co_return co_await transcribe_cloud_segments(std::move(samples), std::move(config), std::move(language),
                                               std::move(dictionary));
}

Task<void> transcribe_cloud_chunk(std::vector<float> chunk, Settings settings, SegmentList segments, std::string label,
                                  double chunk_start) {
  const std::vector<Region> regions = speech_regions(chunk);
  // Without speech regions no configuration is read and no request is sent.
  if (regions.empty()) co_return;
  const CompactedAudio compacted = compact_regions(chunk, regions);
  Settings copy = settings;
  const ProviderConfig config = co_await read_provider_config(std::move(copy));
  auto reply = co_await send_regions(compacted.samples, config, settings);
  // One retry after three seconds; a second failure leaves the chunk out of the transcript.
  if (!reply.ok()) {
    co_await meeting_wait(kRetryWait);
    reply = co_await send_regions(compacted.samples, config, settings);
    if (!reply.ok()) co_return;
  }
  std::vector<TranscriptSegment> pieces;
  // The compacted audio has its own time line, so the map is needed here: the piece times are used
  // below as positions in the original chunk.
  for (const CloudSegment& piece : assign_words_to_regions(reply.value().segments, reply.value().word_starts, compacted.map)) {
    std::string text = piece_text(piece.text);
    if (text.empty()) continue;
    std::optional<VoiceFeatures> features;
    if (label == kThem) {
      // Clamping the end to the chunk and the start to the end keeps the subspan in range: an end
      // at 403,200 in a chunk of 400,000 samples becomes 400,000, and a start beyond it gives an
      // empty span.
      const std::size_t end = std::min(sample_index(piece.end), chunk.size());
      const std::size_t begin = std::min(sample_index(piece.start), end);
      features = speaker_features(std::span<const float>(chunk).subspan(begin, end - begin));
    }
    // Piece times count from the chunk's start: a piece at 2 s in a chunk starting at 73.75 s is
    // stored at 75.75 s.
    pieces.push_back({label, std::move(text), std::move(features), piece.start + chunk_start});
  }
  append_segments(segments, std::move(pieces));
}

}  // namespace

std::optional<std::size_t> chunk_cut_position(std::span<const float> tail, std::size_t buffered) {
  if (buffered < kCutSearchStart) return std::nullopt;
  std::optional<std::size_t> chosen;
  float lowest = 0;
  // Only full windows are measured; a shorter remainder waits for a later pass. On equal levels
  // the earlier window wins. If windows 0 to 2 measure 0.02, 0.008 and 0.005, window 2 is chosen
  // and the cut falls at 400,000 + 9,600 + 2,400 = 412,000.
  for (std::size_t i = 0; (i + 1) * kWindow <= tail.size(); ++i) {
    const float level = rms(tail.subspan(i * kWindow, kWindow));
    if (level < kQuiet && (!chosen || level < lowest)) {
      chosen = i;
      lowest = level;
    }
  }
  if (chosen) return kCutSearchStart + kWindow * *chosen + kWindowCentre;
  if (buffered >= kLongestChunk) return kLongestChunk;
  return std::nullopt;
}

std::vector<float> drain_chunk_samples(std::vector<float>& buffer, std::size_t count) {
  // Keeps the iterators below within the buffer when more samples are asked for than it holds.
  count = std::min(count, buffer.size());
  std::vector<float> chunk(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  return chunk;
}

void start_chunk_task(const ChunkTaskList& chunk_tasks, std::vector<float> chunk, const Settings& settings,
                      const SegmentList& segments, const std::string& label, double chunk_start) {
  chunk_tasks->with([&](std::vector<TaskHandle>& tasks) {
    // The coroutine takes its arguments by value, so the task does not depend on the caller's
    // references once started.
    tasks.push_back(TaskHandle::start(transcribe_meeting_chunk(std::move(chunk), settings, segments, label, chunk_start)));
  });
}

void cut_meeting_chunks(const MeetingClock& started, const SourceList& sources, const Settings& settings,
                        const SegmentList& segments, const ChunkTaskList& chunk_tasks) {
  sources->with([&](std::vector<MeetingSource>& list) {
    for (MeetingSource& source : list) {
      CaptureState& capture = *source.capture.state;
      std::size_t buffered = 0;
      {
        std::lock_guard guard(capture.lock);
        buffered = capture.samples.size();
      }
      // The tail is copied so that the level scan runs without the capture's lock. Samples
      // appended meanwhile do not invalidate the cut, which counts from the front of the buffer.
      std::vector<float> tail;
      {
        std::lock_guard guard(capture.lock);
        if (capture.samples.size() > kCutSearchStart)
          tail.assign(capture.samples.begin() + kCutSearchStart, capture.samples.end());
      }
      const std::optional<std::size_t> cut = chunk_cut_position(tail, buffered);
      if (!cut) continue;
      // Treats the buffer's end as the present: at 100 s with 420,000 samples (26.25 s) buffered,
      // the chunk starts at 73.75 s. This must use the size before draining; the floor of 0
      // prevents negative times.
      const double chunk_start =
          std::max(started.seconds() - static_cast<double>(buffered) / static_cast<double>(kMeetingRate), 0.0);
      std::vector<float> chunk;
      {
        std::lock_guard guard(capture.lock);
        chunk = drain_chunk_samples(capture.samples, *cut);
      }
      start_chunk_task(chunk_tasks, std::move(chunk), settings, segments, source.speaker, chunk_start);
    }
  });
}

bool chunk_has_speech(std::span<const float> chunk) {
  if (chunk.size() < kShortestChunk) return false;
  std::size_t active = 0;
  // The shortest accepted chunk, 8,000 samples, gives five frames, of which three must be active.
  // They need not be consecutive.
  for (std::size_t at = 0; at < chunk.size(); at += kActivityFrame)
    if (rms(chunk.subspan(at, std::min(kActivityFrame, chunk.size() - at))) > kQuiet) ++active;
  return active >= kFewestActiveFrames;
}

std::mutex& meeting_transcription_lock() {
  static std::mutex lock;
  return lock;
}

OfflineResult transcribe_local_meeting_task(std::vector<float> samples, Settings settings) {
  const OfflineEngine engine = offline_engine();
  // The mutex must be unlocked by the thread that locked it, so it is held only inside this plain
  // function and never across a suspension; waiting between coroutines is left to the turns.
  std::lock_guard guard(meeting_transcription_lock());
  return engine(samples, settings);
}

void set_offline_engine(OfflineEngine engine) {
  std::lock_guard guard(engine_lock);
  installed_engine = std::move(engine);
}

Task<void> transcribe_meeting_chunk(std::vector<float> chunk, Settings settings, SegmentList segments,
                                    std::string label, double chunk_start) {
  if (!chunk_has_speech(chunk)) co_return;
  // The settings are still needed after this read, so a copy is handed over.
  Settings copy = settings;
  const bool local = co_await read_use_local_engine(std::move(copy));
  if (local) {
    co_await transcribe_offline(std::move(chunk), std::move(settings), std::move(segments), std::move(label), chunk_start);
  } else {
    co_await transcribe_cloud_chunk(std::move(chunk), std::move(settings), std::move(segments), std::move(label),
                                    chunk_start);
  }
}

}  // namespace quintava
