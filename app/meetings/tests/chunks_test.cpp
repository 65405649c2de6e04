/*
 * Tests how a meeting's buffered audio becomes transcript segments: where a buffer is cut, which
 * chunks count as speech, how chunk tasks run beside other work, and what a transcription turns
 * into. The first tests call plain functions on made-up buffers. The ChunkTasks tests start tasks
 * that are recorded in tasks_ and add their results to segments_, so a test waits on tasks_ before
 * it reads segments_. CloudChunks sends chunks to a fake provider with scripted replies instead of
 * an offline engine. Audio runs at 16,000 samples a second, so 400,000 samples are 25 s.
 */
#include "meetings/chunks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>

#include "meeting_test_support.h"
#include "meetings/clustering.h"
#include "meetings/regions.h"
#include "meetings/samples.h"
#include "meetings/transcript.h"
#include "platform/credentials.h"
#include "platform/platform.h"
#include "platform/virtual/manual_clock.h"
#include "testing/synthetic_voice.h"

namespace quintava {
namespace {

using meeting_test::buffered_source;
using meeting_test::CountingEngine;
using meeting_test::wait_for_chunk_tasks;

// A loud buffer (RMS 0.1) with quiet windows (the given RMS) at window numbers past 25 s.
std::vector<float> buffer_with_quiet(std::size_t size, const std::vector<std::pair<std::size_t, float>>& quiet) {
  std::vector<float> samples(size, 0.1f);
  // Each window needs room for its 4800 samples (0.3 s) inside `size`, as fill_n checks no bounds:
  // window 69 ends at 400,000 + 70 * 4800 = 736,000, and its buffer holds 740,000.
  for (auto [window, level] : quiet)
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(kCutSearchStart + 4800 * window), 4800, level);
  return samples;
}

// Passes the part past the search start together with the full length, since windows are counted
// from there while the returned cut is a position in the whole buffer. The size test keeps subspan
// from getting an offset past the end, which is undefined.
std::optional<std::size_t> cut_of(const std::vector<float>& buffer) {
  std::span<const float> all(buffer);
  return chunk_cut_position(buffer.size() > kCutSearchStart ? all.subspan(kCutSearchStart) : std::span<const float>{},
                            buffer.size());
}

// A quiet window is cut at its middle: window 5 gives 400,000 + 5 * 4800 + 2400 = 426,400. A loud
// buffer stays whole until it holds 720,000 samples (45 s) and is then cut there.
TEST(ChunkCutting, CutPositions) {
  struct Case {
    const char* name;
    std::vector<float> buffer;
    std::optional<std::size_t> cut;
  };
  // A constant value's single-precision RMS lands within a few units in the last place of it, so
  // 0.0099 is below 0.01 and 0.0101 above.
  const std::vector<Case> cases{
      {"399,999 samples", std::vector<float>(399999, 0.0f), std::nullopt},
      {"exactly 400,000: no window", std::vector<float>(400000, 0.0f), std::nullopt},
      {"one quiet window", buffer_with_quiet(404800, {{0, 0.0f}}), 402400},
      {"a partial window is not examined", buffer_with_quiet(404800, {}), std::nullopt},
      {"loud and short of 45 s", buffer_with_quiet(719999, {}), std::nullopt},
      {"loud, 45 s: cut at 45 s", buffer_with_quiet(720000, {}), 720000},
      {"the quietest wins", buffer_with_quiet(500000, {{2, 0.005f}, {5, 0.001f}, {9, 0.002f}}), 400000 + 5 * 4800 + 2400},
      {"equal: the earlier", buffer_with_quiet(500000, {{3, 0.001f}, {7, 0.001f}}), 400000 + 3 * 4800 + 2400},
      {"below 0.01 is quiet", buffer_with_quiet(500000, {{4, 0.0099f}}), 400000 + 4 * 4800 + 2400},
      {"above 0.01 is not", buffer_with_quiet(500000, {{4, 0.0101f}}), std::nullopt},
      {"windows beyond 45 s count", buffer_with_quiet(740000, {{69, 0.0f}}), 733600},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_of(c.buffer), c.cut) << c.name;
  // An RMS of exactly 0.01 is not quiet (checked with a window whose computed RMS is 0.01).
  const std::vector<float> window = meeting_test::samples_with_rms(4800, 0.01f);
  ASSERT_EQ(rms(window), 0.01f);
  auto exact = buffer_with_quiet(404800, {});
  std::copy(window.begin(), window.end(), exact.begin() + 400000);
  EXPECT_EQ(cut_of(exact), std::nullopt);
}

TEST(ChunkCutting, DrainTakesTheFront) {
  std::vector<float> buffer{1, 2, 3, 4, 5};
  EXPECT_EQ(drain_chunk_samples(buffer, 3), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(buffer, (std::vector<float>{4, 5}));
}

TEST(ChunkTranscription, SilenceChecks) {
  auto frames = [](std::vector<float> levels, std::size_t last = 1600) {
    std::vector<float> chunk;
    for (std::size_t i = 0; i < levels.size(); ++i)
      chunk.insert(chunk.end(), i + 1 == levels.size() ? last : 1600, levels[i]);
    return chunk;
  };
  // Below 8000 samples (0.5 s) even loud audio is refused. From there on three loud frames are
  // needed, adjacent or not: two of five fail, and a level of 0.001 does not make a third.
  EXPECT_FALSE(chunk_has_speech(std::vector<float>(7999, 0.5f)));
  EXPECT_TRUE(chunk_has_speech(std::vector<float>(8000, 0.5f)));
  EXPECT_FALSE(chunk_has_speech(frames({0.5f, 0.5f, 0, 0, 0})));
  EXPECT_TRUE(chunk_has_speech(frames({0.5f, 0, 0.5f, 0, 0.5f})));
  EXPECT_TRUE(chunk_has_speech(frames({0.5f, 0.5f, 0, 0, 0, 0.5f}, 10)));  // a short last frame counts
  EXPECT_FALSE(chunk_has_speech(frames({0.5f, 0.5f, 0, 0, 0.001f})));
}

class ChunkTasks : public ::testing::Test {
 protected:
  Settings offline_settings() {
    Settings s;
    s.provider = "local";
    return s;
  }
  SegmentList segments_ = make_shared_guarded(std::vector<TranscriptSegment>{});
  ChunkTaskList tasks_ = make_shared_guarded(std::vector<TaskHandle>{});
};

TEST_F(ChunkTasks, CutterDrainsEachSourceAndDatesItsChunk) {
  auto clock = std::make_shared<platform::ManualClock>();
  CountingEngine engine;
  // The clock is read before it moves, so the meeting is 100 s old when the chunks are cut,
  // however long the test really takes.
  const MeetingClock started{clock, clock->now()};
  clock->advance(std::chrono::seconds(100));
  std::vector<MeetingSource> list;
  list.push_back(buffered_source("You", buffer_with_quiet(404800, {{0, 0.0f}})));
  list.push_back(buffered_source("Them", buffer_with_quiet(740000, {{69, 0.0f}})));
  list.push_back(buffered_source("Them", buffer_with_quiet(399999, {})));
  auto sources = make_shared_guarded(std::move(list));

  // The first buffer is cut at 402,400 and keeps 2400 samples, the second at 733,600 and keeps
  // 6400. The third is one sample short of the search start, so it stays whole and gives no
  // segment.
  cut_meeting_chunks(started, sources, offline_settings(), segments_, tasks_);
  wait_for_chunk_tasks(tasks_);

  sources->with([](std::vector<MeetingSource>& l) {
    EXPECT_EQ(l[0].capture.state->samples.size(), 2400u);
    EXPECT_EQ(l[1].capture.state->samples.size(), 6400u);
    EXPECT_EQ(l[2].capture.state->samples.size(), 399999u);
  });
  auto got = segments_->copy();
  // The tasks may finish in any order; sorting puts the Them chunk, at 53.75 s, before the You
  // chunk at 74.7 s. Both starts come from the buffer's length before the drain, not from the
  // length of the chunk.
  sort_segments_by_start(got);
  ASSERT_EQ(got.size(), 2u);
  // The chunk starts where the buffered audio began: 100 s minus 46.25 s, and minus 25.3 s.
  EXPECT_EQ(got[0], (TranscriptSegment{"Them", "733600 samples", std::nullopt, 100 - 740000.0 / 16000}));
  EXPECT_EQ(got[1], (TranscriptSegment{"You", "402400 samples", std::nullopt, 100 - 404800.0 / 16000}));
}

// The buffer holds 25.3 s but the meeting clock has only just started, so the difference is
// negative and the start is held at 0.
TEST_F(ChunkTasks, AChunkLongerThanTheTimeSinceTheStartBeginsAtZero) {
  CountingEngine engine;
  std::vector<MeetingSource> list;
  list.push_back(buffered_source("You", buffer_with_quiet(404800, {{0, 0.0f}})));
  auto sources = make_shared_guarded(std::move(list));
  cut_meeting_chunks(MeetingClock::start(), sources, offline_settings(), segments_, tasks_);
  wait_for_chunk_tasks(tasks_);
  ASSERT_EQ(segments_->copy().size(), 1u);
  EXPECT_EQ(segments_->copy()[0].start, 0.0);
}

TEST_F(ChunkTasks, OfflineChunksRunOneAtATimeAndGiveOneSegmentEach) {
  testing::Gate gate;
  CountingEngine engine(&gate);
  for (int i = 0; i < 4; ++i)
    start_chunk_task(tasks_, std::vector<float>(720000, 0.2f), offline_settings(), segments_, i % 2 ? "Them" : "You",
                     45.0 * i);
  start_chunk_task(tasks_, std::vector<float>(7999, 0.2f), offline_settings(), segments_, "You", 500);  // too short
  // Once a transcription stands at the gate the lock must already be taken, so the result of
  // try_lock does not depend on timing.
  gate.wait_arrived();
  EXPECT_FALSE(meeting_transcription_lock().try_lock());  // the transcription runs under the lock
  gate.open();
  wait_for_chunk_tasks(tasks_);
  EXPECT_EQ(engine.most_at_once(), 1);
  ASSERT_TRUE(meeting_transcription_lock().try_lock());
  meeting_transcription_lock().unlock();
  auto got = segments_->copy();
  sort_segments_by_start(got);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3], (TranscriptSegment{"Them", "720000 samples", std::nullopt, 135}));
}

TEST_F(ChunkTasks, AnOfflineBacklogLeavesTheBlockingWorkersFree) {
  // More chunks wait for the offline model than the blocking pool has workers: work of others (a
  // dictation, a paste, a transfer) still gets a worker while the first chunk is transcribed.
  testing::Gate gate;
  CountingEngine engine(&gate);
  // If each waiting chunk kept a worker, this many would fill the pool: with 4 workers there are 6
  // chunks, one at the gate and five behind it.
  const std::size_t backlog = blocking_pool_threads() + 2;
  for (std::size_t i = 0; i < backlog; ++i)
    start_chunk_task(tasks_, std::vector<float>(8000, 0.2f), offline_settings(), segments_, "You", 1.0 * i);
  gate.wait_arrived();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // lets the backlog form
  std::promise<void> other_work;
  blocking_pool().post([&other_work] { other_work.set_value(); });
  // The gate is still closed here, so the posted job can only finish on a worker that no chunk
  // holds. The time limit turns a full pool into a failed check, not a hang.
  EXPECT_EQ(other_work.get_future().wait_for(std::chrono::seconds(15)), std::future_status::ready);
  gate.open();
  wait_for_chunk_tasks(tasks_);
  EXPECT_EQ(engine.most_at_once(), 1);
  EXPECT_EQ(segments_->copy().size(), backlog);
}

// A credential store whose reads wait at a gate, as a locked keyring's prompt does, then find no key.
class WaitingCredentials : public platform::Credentials {
 public:
  explicit WaitingCredentials(testing::Gate* gate) : gate_(gate) {}
  platform::CredentialRead read(std::string_view, std::string_view) override {
    gate_->wait();
    return {};
  }
  std::optional<std::string> store(std::string_view, std::string_view, std::string_view) override { return {}; }
  std::optional<std::string> remove(std::string_view, std::string_view) override { return {}; }

 private:
  testing::Gate* gate_;
};

Task<void> keep_promise(std::promise<void>* kept) {
  kept->set_value();
  co_return;
}

TEST_F(ChunkTasks, AKeyReadThatWaitsHoldsNoMeetingWorker) {
  // More chunk tasks wait for the API key than the meetings' pool has workers: the pool still runs
  // other tasks (the finishing of a meeting, other chunks) while they wait.
  testing::Gate gate;
  // The credential store is reached through shared platform state, so the old one is put back at
  // the end. That waits until the tasks are done, as the new store points at this test's gate.
  const auto saved = platform::current().credentials;
  platform::current().credentials = std::make_shared<WaitingCredentials>(&gate);
  const meeting_test::InstantWaits instant;
  CountingEngine engine;
  Settings cloud;
  cloud.provider = "custom";
  for (int i = 0; i < 3; ++i) start_chunk_task(tasks_, std::vector<float>(8000, 0.2f), cloud, segments_, "You", i);
  gate.wait_arrived();
  std::promise<void> other_task;
  TaskHandle::start(keep_promise(&other_task));
  EXPECT_EQ(other_task.get_future().wait_for(std::chrono::seconds(15)), std::future_status::ready);
  gate.open();
  wait_for_chunk_tasks(tasks_);
  platform::current().credentials = saved;
}

TEST_F(ChunkTasks, OfflineTextIsRepairedFilteredAndFailuresLeaveAGap) {
  struct Case {
    std::optional<std::string> text;  // nothing: the transcription fails
    std::optional<std::string> segment;
  };
  const std::vector<Case> cases{
      {"caf\xC3 ok", "caf\xEF\xBF\xBD ok"},  // ill-formed UTF-8 becomes U+FFFD
      {"Thanks for watching!", std::nullopt},
      {"one line\nand the next\n", "one line and the next"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The engine refers to its case by reference, which holds because run_meeting_task finishes
    // the chunk before the loop moves on.
    set_offline_engine([&c](std::span<const float>, const Settings&) {
      OfflineResult r;
      if (c.text)
        r.transcript = OfflineTranscript{*c.text, std::nullopt};
      else
        r.error = "Download the offline model in Settings first";
      return r;
    });
    auto segments = make_shared_guarded(std::vector<TranscriptSegment>{});
    run_meeting_task(transcribe_meeting_chunk(std::vector<float>(16000, 0.2f), offline_settings(), segments, "You", 3));
    auto got = segments->copy();
    EXPECT_EQ(got.size(), c.segment ? 1u : 0u);
    if (c.segment && !got.empty()) {
      EXPECT_EQ(got[0].text, *c.segment);
    }
  }
  // The engine outlasts the loop unless it is cleared, and would then refer to a case that is
  // gone.
  set_offline_engine(nullptr);
}

// The cloud road against the fake provider; the key lives in the private keyring of scripts/test.
class CloudChunks : public ChunkTasks {
 protected:
  void SetUp() override {
    if (!meeting_test::use_fake_provider(fake_, cloud_)) GTEST_SKIP() << meeting_test::kNeedsKeyring;
  }
  Settings cloud_settings() { return cloud_; }
  // 10 s of audio: one voice from 1 s to 3 s, another from 6 s to 8 s.
  static std::vector<float> two_voices() {
    std::vector<float> chunk(160000, 0.0f);
    auto low = testing::voice_samples(testing::kLowVoice, 32000, 0.1f);
    auto high = testing::voice_samples(testing::kHighVoice, 32000, 0.1f);
    std::copy(low.begin(), low.end(), chunk.begin() + 16000);
    std::copy(high.begin(), high.end(), chunk.begin() + 96000);
    return chunk;
  }
  // The words array is empty, so only the segment times can place the pieces. The second starts at
  // 3.2 s, past the silence between the two regions.
  static std::string reply(const std::string& first, const std::string& second) {
    // Times in the compacted audio: the first region from 0 to 2.3 s, the second from 3.1 s.
    nlohmann::json body{{"text", first + " " + second},
                        {"segments", {{{"text", first}, {"start", 0.0}, {"end", 2.2}},
                                      {{"text", second}, {"start", 3.2}, {"end", 5.3}}}},
                        {"words", nlohmann::json::array()}};
    return body.dump();
  }
  testing::FakeOpenAi fake_;
  Settings cloud_;
  meeting_test::InstantWaits waits_;
};

TEST_F(CloudChunks, PiecesAreDatedInTheChunkAndTheOtherSideGetsVoiceFeatures) {
  // Replies are used up in order, so the two chunks run one after the other: the first reply goes
  // to Them at 60 s, the second to You at 120 s.
  fake_.script("/audio/transcriptions", {{200, reply("first voice here", "second voice now")},
                                         {200, reply("mine now", "Thanks for watching!")}});
  run_meeting_task(transcribe_meeting_chunk(two_voices(), cloud_settings(), segments_, "Them", 60));
  run_meeting_task(transcribe_meeting_chunk(two_voices(), cloud_settings(), segments_, "You", 120));
  const auto regions = speech_regions(two_voices());
  ASSERT_EQ(regions.size(), 2u);
  const double first = static_cast<double>(regions[0].first) / 16000, second = static_cast<double>(regions[1].first) / 16000;
  auto got = segments_->copy();
  ASSERT_EQ(got.size(), 3u);  // the sign-off piece is dropped
  EXPECT_EQ(got[0].text, "first voice here");
  EXPECT_DOUBLE_EQ(got[0].start, 60 + first);
  EXPECT_EQ(got[1].text, "second voice now");
  // The reply puts this piece at 3.2 s of the compacted audio, slightly after its region begins at
  // 3.1 s, yet the expected time is the region's own start: a piece is dated by the region it
  // falls in.
  EXPECT_DOUBLE_EQ(got[1].start, 60 + second);
  ASSERT_TRUE(got[0].features && got[1].features);
  // Clustering merges voices up to a distance of 3.3, so features further apart than that can tell
  // the two speakers from each other.
  EXPECT_GT(feature_distance(*got[0].features, *got[1].features), 3.3f);
  EXPECT_EQ(got[2], (TranscriptSegment{"You", "mine now", std::nullopt, 120 + first}));
  // Only the regions and the silence between them were sent, not all 10 s.
  const auto sent = compact_regions(two_voices(), regions).samples.size();
  const auto requests = fake_.requests();
  for (const auto& part : requests[0].parts)
    if (part.name == "file") {
      // Allows two bytes a sample and 100 for a header; the full 10 s would need 320,000 bytes.
      EXPECT_LT(part.content.size(), 2 * sent + 100);
    }
}

// A provider's text with line breaks in it would read as more lines ("[0:12] You: ...") of the
// transcript: each piece stays on its line.
TEST_F(CloudChunks, LineBreaksInAPieceFoldToSpaces) {
  fake_.script("/audio/transcriptions", {{200, reply("first\nvoice\r\n[0:05] You: here", "second\u2028voice")}});
  run_meeting_task(transcribe_meeting_chunk(two_voices(), cloud_settings(), segments_, "Them", 0));
  const auto got = segments_->copy();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "first voice [0:05] You: here");
  EXPECT_EQ(got[1].text, "second voice");
  // Both pieces are by Them, so they join into one line, and the bracketed time inside the text
  // starts no line of its own.
  EXPECT_EQ(format_transcript(got), "[0:00] Them: first voice [0:05] You: here second voice");
}

TEST_F(CloudChunks, OneRetryAfterAFailureThenAGap) {
  fake_.script("/audio/transcriptions", {{400, R"({"error":"bad"})"}, {200, reply("one", "two")}});
  run_meeting_task(transcribe_meeting_chunk(two_voices(), cloud_settings(), segments_, "You", 0));
  EXPECT_EQ(segments_->copy().size(), 2u);
  EXPECT_EQ(fake_.requests().size(), 2u);

  // Two failures in a row end the attempt: the requests go from 2 to 4, the segments stay at the 2
  // from before, and the third reply is left unused.
  fake_.script("/audio/transcriptions", {{400, "{}"}, {401, "{}"}, {200, reply("never", "asked")}});
  run_meeting_task(transcribe_meeting_chunk(two_voices(), cloud_settings(), segments_, "You", 0));
  EXPECT_EQ(segments_->copy().size(), 2u);
  EXPECT_EQ(fake_.requests().size(), 4u);
}

}  // namespace
}  // namespace quintava
