/*
 * Pins both conversions to hand-computed features, covering the smallest inputs, the int16
 * ceiling, and correction shifts that go left, right or past the word size.
 */
#include "voxlet/frontend/log_compression.h"

#include <gtest/gtest.h>

#include <cmath>

namespace voxlet {
namespace {

TEST(LogCompressionTest, ZeroAndOneGiveZeroAndLargeValuesSaturate) {
  const uint32_t v[6] = {0, 1, 2, 1000, 0xFFFFFFFFu, 1u << 30};
  int16_t out[6];
  log_compress(v, 6, out, 2954, 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 2048);  // round(2954 * ln 2) = 2047.6
  EXPECT_NEAR(out[3], 2954 * std::log(1000.0), 2);
  // Scaled logs here are about 65522 and 61427, both well past the int16 limit.
  EXPECT_EQ(out[4], 32767);
  EXPECT_EQ(out[5], 32767);
}

TEST(LogCompressionTest, CorrectionBitsScaleTheInput) {
  const uint32_t v[3] = {1, 1u << 29, 5};
  int16_t out[3];
  log_compress(v, 3, out, 64, 3);  // x = 8, 2^32 (wraps to 0), 40
  EXPECT_EQ(out[0], 133);           // round(64 * ln 8)
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 236);           // round(64 * ln 40) = 236.09
  log_compress(v, 3, out, 64, 32);  // shift of 32: x = 0
  EXPECT_EQ(out[0], 0);
  // The inputs 1 and 5 shift down to 0 and 2, one on each side of the x < 2 cutoff.
  log_compress(v, 3, out, 64, -1);  // small FFTs: a right shift
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 44);            // x = 2: round(64 * ln 2) = 44.4
}

TEST(LogCompressionTest, WithoutTheLogValuesSaturate) {
  // 32767 is the largest value that passes unchanged; a bare cast of 40000 would give -25536.
  const uint32_t v[3] = {0, 32767, 40000};
  int16_t out[3];
  saturate_features(v, 3, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 32767);
  EXPECT_EQ(out[2], 32767);
}

}  // namespace
}  // namespace voxlet
