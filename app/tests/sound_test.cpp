/*
 * Checks the bytes encode_wav makes from float samples: the header, its two size fields and the
 * 16-bit sample values, read back through two little-endian helpers.
 */
#include "sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace quintava {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to unsigned first, since shifting a promoted int by 24 could reach its
  // sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::int16_t i16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The cast brings back the sign: bytes 01 80 give 0x8001, read as -32767.
  return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

TEST(SoundWav, EmptyRecordingIsTheExactHeader) {
  // Little-endian fields: 0x80, 0x3e is 16000 samples a second, and 0x00, 0x7d is 32000 bytes a
  // second at 2 bytes each.
  const std::vector<std::uint8_t> expected = {
      'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
      0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(encode_wav({}), expected);
}

TEST(SoundWav, SizesFollowTheSampleCount) {
  // 70000 samples take 140000 bytes, more than 16 bits can hold, so the sizes need their third
  // byte.
  std::vector<float> samples(70000, 0.25f);
  auto bytes = encode_wav(samples);
  ASSERT_EQ(bytes.size(), 44u + 140000u);
  EXPECT_EQ(u32_at(bytes, 4), 36u + 140000u);
  EXPECT_EQ(u32_at(bytes, 40), 140000u);
}

TEST(SoundWav, SamplesAreClampedScaledAndTruncated) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int16_t out;
  };
  // Scaling is by 32767, then towards zero: 0.5 gives 16383.5, so 16383; -0.99999 gives about
  // -32766.67, so -32766.
  const std::vector<Case> cases = {{0.0f, 0},       {1.0f, 32767},    {-1.0f, -32767}, {1.5f, 32767},
                                   {-1.5f, -32767}, {0.5f, 16383},    {-0.5f, -16383}, {nan, 0},
                                   {inf, 32767},    {-inf, -32767},   {1e-5f, 0},      {-0.99999f, -32766}};
  std::vector<float> in;
  for (auto& c : cases) in.push_back(c.in);
  auto bytes = encode_wav(in);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(i16_at(bytes, 44 + 2 * i), cases[i].out) << cases[i].in;
}

}  // namespace
}  // namespace quintava
