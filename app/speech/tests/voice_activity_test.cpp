/*
 * Checks the voice activity functions on signals built in code, so that expected frame counts and
 * seconds can be worked out by hand. Single-frame features come first, then the streaming tracker,
 * the speech region and the shortening of pauses. Tracker and pause tests count in 512-sample
 * frames (32 ms at 16 kHz), region tests in 320-sample frames (20 ms). Tests share no state, but
 * the order of feeding within a tracker test matters, because the first finite frame sets the
 * noise floor that later frames are judged against.
 */
#include "speech/voice_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace quintava {
namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

// The rms is amplitude / sqrt(2) over whole periods. At 200 Hz a period is 80 samples, inside the
// lags searched for pitch. Each call starts at phase zero, so the first sample is exactly 0.
std::vector<float> tone(std::size_t count, float hz, float amplitude) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(i) / 16000.0f);
  return out;
}

// A glottal-like pulse train: one decaying click every `period` samples.
std::vector<float> pulse_train(std::size_t count, std::size_t period, float amplitude) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = amplitude * std::exp(-static_cast<float>(i % period) / 12.0f);
  return out;
}

// The rms is about amplitude / sqrt(3). The generator is seeded anew on each call, so equal
// arguments give equal samples.
std::vector<float> noise(std::size_t count, float amplitude, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> out(count);
  for (auto& x : out) x = dist(gen);
  return out;
}

void append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST(VoiceActivityFrames, VoicingSeparatesPitchFromNoiseAndSilence) {
  struct Case {
    const char* name;
    std::vector<float> frame;
    float min_voicing, max_voicing;
  };
  // Lags are tried one by one from 40 to 99, then in steps of two from 100 to 228. Period 128 is
  // met exactly by the even steps, while 300 is past the last lag. The upper bound of 1.001 leaves
  // room for float rounding in the normalised correlation.
  std::vector<Case> cases = {
      {"silence", std::vector<float>(512, 0.0f), 0.0f, 0.0f},
      {"quiet sine at or below the silent level", tone(512, 200, 0.0011f), 0.0f, 0.0f},  // rms 0.00078
      {"200 Hz sine", tone(512, 200, 0.1f), 0.95f, 1.001f},
      {"125 Hz pulse train (period 128, even step)", pulse_train(512, 128, 0.3f), 0.9f, 1.001f},
      {"period beyond the range (300 samples)", pulse_train(512, 300, 0.3f), 0.0f, 0.5f},
      {"white noise", noise(512, 0.2f), 0.0f, 0.3f},
  };
  for (auto& c : cases) {
    auto f = frame_pitch_features(c.frame);
    EXPECT_GE(f.voicing, c.min_voicing) << c.name;
    EXPECT_LE(f.voicing, c.max_voicing) << c.name;
  }
  // The level is stored before the early return for silent frames, so it is reported even though
  // voicing stays 0.
  auto quiet = frame_pitch_features(tone(512, 200, 0.0011f));
  EXPECT_LE(quiet.rms, 0.0008f);
}

// The silence check is written as a negated comparison, so a NaN rms also returns early with
// voicing 0.
TEST(VoiceActivityFrames, NaNSampleGivesNoVoicingAndNoCrash) {
  auto frame = tone(512, 200, 0.1f);
  frame[100] = nan_value;
  auto f = frame_pitch_features(frame);
  EXPECT_TRUE(std::isnan(f.rms));
  EXPECT_EQ(f.voicing, 0.0f);
}

// One whole frame is consumed and 1000 - 512 = 488 samples wait; 24 more complete the next frame.
// Silence stays infinite until speech resets it, since adding 0.032 to infinity changes nothing.
TEST(VoiceActivityTracker, KeepsPartialFramePending) {
  VoiceTracker t;
  track_voice_activity(t, std::vector<float>(1000, 0.0f));
  EXPECT_EQ(t.pending.size(), 488u);
  EXPECT_TRUE(std::isinf(t.silence_seconds));
  track_voice_activity(t, std::vector<float>(24, 0.0f));
  EXPECT_EQ(t.pending.size(), 0u);
}

TEST(VoiceActivityTracker, CountsSpeechThenSilenceAndDecaysVoicing) {
  VoiceTracker t;
  // The first frame seeds the floor with its own level and is never speech, however voiced.
  track_voice_activity(t, tone(512, 200, 0.1f));
  EXPECT_TRUE(t.started);
  EXPECT_EQ(t.speech_seconds, 0.0);
  EXPECT_EQ(t.voicing, 0.0f);

  VoiceTracker u;
  track_voice_activity(u, noise(512 * 4, 0.001f));  // quiet room: floor near 0.0006
  // The floor rises by 0.5% of the gap per frame, from 0.0006 to about 0.0023 after five frames.
  // The threshold of 2.2 times that, about 0.005, is still far below the tone's rms of 0.07, so
  // all five frames count.
  track_voice_activity(u, tone(512 * 5, 200, 0.1f));
  EXPECT_NEAR(u.speech_seconds, 5 * 0.032, 1e-9);
  EXPECT_EQ(u.silence_seconds, 0.0);
  // Each speech frame blends in 0.6 of its own voicing, so five frames reach 1 - 0.4^5, or 99%, of
  // the tone's voicing.
  float voiced = u.voicing;
  EXPECT_GT(voiced, 0.9f);

  track_voice_activity(u, std::vector<float>(512 * 10, 0.0f));
  EXPECT_NEAR(u.silence_seconds, 10 * 0.032, 1e-9);
  EXPECT_NEAR(u.voicing, voiced * std::pow(0.82f, 10.0f), 1e-6);
  EXPECT_NEAR(u.speech_seconds, 5 * 0.032, 1e-9);
}

// The zero frame seeds the floor at 0, so the noise passes the level test throughout and only its
// low voicing keeps it from counting.
TEST(VoiceActivityTracker, LoudNoiseIsNotSpeech) {
  VoiceTracker t;
  track_voice_activity(t, std::vector<float>(512, 0.0f));
  track_voice_activity(t, noise(512 * 20, 0.3f));
  EXPECT_EQ(t.speech_seconds, 0.0);
}

TEST(VoiceActivityTracker, NaNOrInfiniteFramesDoNotStopDetection) {
  for (float bad_value : {nan_value, std::numeric_limits<float>::infinity()}) {
    VoiceTracker t;
    auto first = noise(512, 0.001f);
    first[3] = bad_value;  // the very first frame, before the floor is seeded
    track_voice_activity(t, first);
    track_voice_activity(t, noise(512 * 3, 0.001f));
    // Each bad sample opens its own frame. Both frames count as silence and leave the floor alone,
    // so the clean tone that follows is detected at once.
    auto bad = tone(512 * 2, 200, 0.1f);  // two bad frames in a row
    bad[0] = bad_value;
    bad[512] = bad_value;
    track_voice_activity(t, bad);
    EXPECT_EQ(t.speech_seconds, 0.0) << bad_value;
    track_voice_activity(t, tone(512 * 3, 200, 0.1f));
    EXPECT_NEAR(t.speech_seconds, 3 * 0.032, 1e-9) << bad_value;
    EXPECT_TRUE(std::isfinite(t.noise_floor)) << bad_value;
  }
}

// A recording of 320-sample frames: silent except for the frames given as loud.
std::vector<float> frames_with_loud(std::size_t frames, std::vector<std::size_t> loud, std::size_t extra = 0) {
  std::vector<float> out(frames * 320 + extra, 0.0f);
  // Alternating signs give an rms equal to the amplitude, 0.2, against a threshold of 0.0025 when
  // the quiet tenth is 0.
  for (auto f : loud)
    for (std::size_t i = 0; i < 320; ++i) out[f * 320 + i] = (i % 2 ? 0.2f : -0.2f);
  return out;
}

TEST(VoiceActivityRegion, ShortOrSilentRecordingsHaveNoRegion) {
  // 1599 samples are refused by length alone; 1600 are measured as five frames, none of them loud.
  for (std::size_t n : {0u, 1599u, 1600u, 16000u}) {
    auto r = find_speech_region(std::vector<float>(n, 0.0f));
    EXPECT_TRUE(r.samples.empty()) << n;
    EXPECT_EQ(r.speech_seconds, 0.0) << n;
  }
  // Loud but short of 0.1 s.
  auto r = find_speech_region(std::vector<float>(1599, 0.5f));
  EXPECT_TRUE(r.samples.empty());
}

TEST(VoiceActivityRegion, MarginsAndClipping) {
  struct Case {
    const char* name;
    std::size_t frames, extra;
    std::vector<std::size_t> loud;
    std::size_t start, end;
    double speech;
  };
  // The region runs from 15 frames before the first loud frame to 15 after the last, clipped to
  // whole frames: 30 and 60 give frames 15 up to 76. Speech time counts loud frames only, so the
  // gap between them adds nothing.
  const std::vector<Case> cases = {
      {"only frame 3 of 100", 100, 0, {3}, 0, 19 * 320, 0.02},
      {"two frames far apart", 100, 0, {30, 60}, 15 * 320, 76 * 320, 0.04},
      {"last frame, remainder not taken", 100, 100, {99}, 84 * 320, 100 * 320, 0.02},
  };
  for (auto& c : cases) {
    auto rec = frames_with_loud(c.frames, c.loud, c.extra);
    // The added ramp is at most 6e-7, too small to affect the threshold.
    for (std::size_t i = 0; i < rec.size(); ++i) rec[i] += 1e-7f * static_cast<float>(i % 7);  // tell samples apart
    auto r = find_speech_region(rec);
    ASSERT_EQ(r.samples.size(), c.end - c.start) << c.name;
    EXPECT_TRUE(std::equal(r.samples.begin(), r.samples.end(), rec.begin() + static_cast<std::ptrdiff_t>(c.start)))
        << c.name;
    EXPECT_NEAR(r.speech_seconds, c.speech, 1e-12) << c.name;
  }
}

TEST(VoiceActivityRegion, ThresholdFollowsTheQuietTenthAndIsStrict) {
  // Background of 0.01 everywhere: threshold 0.03, so frames at 0.02 are not loud, at 0.05 they are.
  std::vector<float> rec(100 * 320, 0.01f);
  for (std::size_t i = 40 * 320; i < 41 * 320; ++i) rec[i] = 0.02f;
  for (std::size_t i = 50 * 320; i < 52 * 320; ++i) rec[i] = 0.05f;
  auto r = find_speech_region(rec);
  // Loud frames 50 and 51 give 50 - 15 = 35 up to 51 + 16 = 67. Had frame 40 counted, the region
  // would start at 25.
  EXPECT_EQ(r.samples.size(), (67u - 35u) * 320u);
  EXPECT_NEAR(r.speech_seconds, 0.04, 1e-12);

  EXPECT_EQ(loud_frame_indices(std::vector<float>{0.1f, 0.2f, 0.3f, 0.2f}, 0.2f), std::vector<std::size_t>{2});
}

TEST(VoiceActivityRegion, NaNFramesAreNeitherLoudNorFatal) {
  auto rec = frames_with_loud(100, {50});
  // NaN levels sort last, so the quiet tenth is still 0. If frames 10 or 95 counted as loud, the
  // region would be wider than 35 up to 66.
  for (std::size_t f : {10u, 20u, 30u, 95u}) rec[f * 320 + 5] = nan_value;
  auto r = find_speech_region(rec);
  EXPECT_EQ(r.samples.size(), 31u * 320u);
  EXPECT_NEAR(r.speech_seconds, 0.02, 1e-12);

  // Here the quiet tenth itself is NaN; the threshold falls back to 0.0025 and no NaN exceeds it.
  std::vector<float> all_nan(32000, nan_value);
  EXPECT_TRUE(find_speech_region(all_nan).samples.empty());
}

// Silent 512-sample frames carry their index as a tiny value, far below every threshold.
std::vector<float> pause_fixture(const std::vector<bool>& speech, std::size_t extra) {
  std::vector<float> out;
  for (std::size_t f = 0; f < speech.size(); ++f) {
    if (speech[f])
      append(out, tone(512, 200, 0.2f));
    else
      append(out, std::vector<float>(512, 1e-6f * static_cast<float>(f + 1)));
  }
  // Negative values keep the remainder distinct from the positive frame marks.
  for (std::size_t i = 0; i < extra; ++i) out.push_back(-1e-7f * static_cast<float>(i));
  return out;
}

// The indices of the frames a shortened fixture kept, read back from the silent frames' marks.
std::vector<long> kept_silent_frames(const std::vector<float>& out) {
  std::vector<long> kept;
  // A tone frame starts at exactly 0 and fails the > 0 test. A mark of 3e-6 reads back as frame 2.
  // This relies on kept runs being whole frames.
  for (std::size_t at = 0; at + 512 <= out.size(); at += 512)
    if (std::abs(out[at]) < 1e-3f && out[at] > 0) kept.push_back(std::lround(out[at] * 1e6f) - 1);
  return kept;
}

std::vector<long> range(long from, long to) {
  std::vector<long> out;
  for (long i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(VoiceActivityPauses, RunsOf38FramesOrMoreBecome15) {
  auto speech_run = [](std::size_t silent) {
    std::vector<bool> s(2, true);
    s.resize(2 + silent, false);
    s.resize(4 + silent, true);
    return s;
  };
  {
    auto out = shorten_pauses(pause_fixture(speech_run(37), 0));
    EXPECT_EQ(out.size(), 41u * 512u);
    EXPECT_EQ(kept_silent_frames(out), range(2, 39));
  }
  {
    auto out = shorten_pauses(pause_fixture(speech_run(38), 0));
    EXPECT_EQ(out.size(), 19u * 512u);
    // Of the 15 frames kept, 15 / 2 = 7 come from the start of the pause and 8 from its end: 2 to
    // 8 and 32 to 39.
    auto expected = range(2, 9);
    for (long f : range(32, 40)) expected.push_back(f);
    EXPECT_EQ(kept_silent_frames(out), expected);
  }
}

TEST(VoiceActivityPauses, SilentRecordingAndTrailingRunKeepTheRemainder) {
  {
    auto in = pause_fixture(std::vector<bool>(100, false), 100);
    auto out = shorten_pauses(in);
    ASSERT_EQ(out.size(), 15u * 512u + 100u);
    EXPECT_TRUE(std::equal(out.end() - 100, out.end(), in.end() - 100));
    auto expected = range(0, 7);
    for (long f : range(92, 100)) expected.push_back(f);
    EXPECT_EQ(kept_silent_frames(out), expected);
  }
  {
    std::vector<bool> s(3, true);
    s.resize(60, false);
    auto out = shorten_pauses(pause_fixture(s, 7));
    EXPECT_EQ(out.size(), (3u + 15u) * 512u + 7u);
  }
  {
    // Below 2560 samples, five frames, the recording is returned whole.
    std::vector<float> shortest(2559, 0.0f);
    EXPECT_EQ(shorten_pauses(shortest), shortest);
  }
}

// Over a noise floor of rms 0.01 the voiced level is 0.022 and the loud level 0.03: a frame between
// them (rms 0.026 here) is speech when it is voiced (a sine) and pause when it is not (noise).
TEST(VoiceActivityPauses, BetweenTheVoicedAndLoudLevelsVoicingDecides) {
  const float band_rms = 0.026f;
  const struct {
    const char* name;
    std::vector<float> band;
    std::size_t kept_frames;
  } cases[] = {
      {"voiced", tone(40 * 512, 200, band_rms * std::numbers::sqrt2_v<float>), 60},
      {"unvoiced", noise(40 * 512, band_rms * std::numbers::sqrt3_v<float>, 3), 15},
  };
  for (const auto& c : cases) {
    // The 20 floor frames outnumber the quiet tenth of 60, so they set the noise level. Each
    // stretch of 10 is too short to cut alone; with an unvoiced band all 60 frames form one pause
    // and shrink to 15.
    const float floor_amplitude = 0.01f * std::numbers::sqrt3_v<float>;  // uniform noise of rms 0.01
    std::vector<float> in = noise(10 * 512, floor_amplitude, 1);
    append(in, c.band);
    append(in, noise(10 * 512, floor_amplitude, 2));
    EXPECT_EQ(shorten_pauses(in).size(), c.kept_frames * 512u) << c.name;
  }
}

// Shortening in place gives the copy's samples from a region anywhere in the recording: the runs
// move down over one another, and what lies before and after the region is dropped.
TEST(VoiceActivityPauses, ShorteningInPlaceGivesTheCopysSamples) {
  // The 57-frame pause is cut to 15 and the final 6-frame one stays.
  std::vector<bool> speech(3, true);
  speech.resize(60, false);
  speech.resize(64, true);
  speech.resize(70, false);
  const std::vector<float> recording = pause_fixture(speech, 300);
  // Starts off the frame grid check that frames are counted from the region's start. The
  // 1900-sample region is only moved, and the empty one leaves an empty recording.
  const struct {
    std::size_t start, end;
  } regions[] = {{0, recording.size()}, {700, recording.size() - 100}, {512 * 2 + 7, 512 * 50}, {100, 2000}, {9, 9}};
  for (const auto& r : regions) {
    const auto expected = shorten_pauses(std::span<const float>(recording).subspan(r.start, r.end - r.start));
    std::vector<float> shortened = recording;
    shorten_pauses_in_place(shortened, r.start, r.end);
    EXPECT_EQ(shortened, expected) << r.start << ".." << r.end;
  }
}

TEST(VoiceActivityPauses, NaNSamplesNeitherStopNorCrash) {
  std::vector<bool> s(3, true);
  s.resize(60, false);
  auto in = pause_fixture(s, 0);
  // A NaN level fails both speech comparisons, so these frames do not split the pause: 3 + 15 =
  // 18.
  for (std::size_t f = 3; f < 60; f += 4) in[f * 512 + 9] = nan_value;  // in silent frames only
  EXPECT_EQ(shorten_pauses(in).size(), 18u * 512u);
  std::vector<float> all_nan(32000, nan_value);
  // 32000 samples make 62 frames, one long pause, and 256 samples left over.
  EXPECT_EQ(shorten_pauses(all_nan).size(), 15u * 512u + 32000u % 512u);
}

}  // namespace
}  // namespace quintava
