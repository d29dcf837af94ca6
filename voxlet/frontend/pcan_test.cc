/*
 * Checks PCAN's fixed-point and float arithmetic, its table setup and its off modes. The knee test
 * fills the data record by hand around a constant gain, which isolates the arithmetic of
 * pcan_apply; the other tests go through pcan_data_alloc. Expected values come from exact integers
 * or from the same formulas in double precision, with a tolerance of 1 for rounding.
 */
#include "voxlet/frontend/pcan.h"

#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/math/wide_dynamic_function.h"

namespace voxlet {
namespace {

// Gives each test its own heap arena. Tables are not freed one by one; they go when TearDown
// releases the arena, so no test may keep a pointer to one.
class PcanTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(arena_init_heap(&arena_)); }
  void TearDown() override { arena_release(&arena_); }
  Arena arena_;
};

int16_t constant_4096(uint32_t, const void*) { return 4096; }

// With a gain of 4096 and snr_shift 12, s equals v: the knee is continuous at
// s = 8192 (x = 2 in Q12), where both branches give 64.
TEST_F(PcanTest, FixedKneeIsContinuousAt8192) {
  PcanAutoGainControlData d{};
  d.mode = kPcanFixed;
  d.snr_shift = 12;
  uint32_t size = 0;
  d.gain_lut = wide_dynamic_function_alloc(constant_4096, nullptr, nullptr, &size, &arena_);
  ASSERT_NE(d.gain_lut, nullptr);
  // The noise values span the whole uint32 range on purpose: with a constant table they must not
  // affect the results.
  const uint32_t noise[6] = {0, 1, 1000, 1u << 20, 3, 0xFFFFFFFFu};
  uint32_t v[6] = {8191, 8192, 8193, 16384, 4096, 0};
  // The arguments 0, 3 and 1 are read by the float branch alone and have no effect in this mode.
  pcan_apply(&d, 0, 3, 1, noise, 6, v);
  EXPECT_EQ(v[0], 63u);   // 8191^2 >> 20
  EXPECT_EQ(v[1], 64u);   // 8192^2 >> 20 = (8192 >> 6) - 64
  // 8193 >> 6 is 128, and 128 - 64 = 64.
  EXPECT_EQ(v[2], 64u);
  EXPECT_EQ(v[3], 192u);  // x = 4: x - 1 = 3 in Q6
  EXPECT_EQ(v[4], 16u);   // x = 1: 1/4 in Q6
  EXPECT_EQ(v[5], 0u);
}

TEST_F(PcanTest, FixedModeTableFromTheConfiguration) {
  PcanAutoGainControlConfig c{2, 0.95f, 0.001f, 21};
  PcanAutoGainControlData d;
  ASSERT_TRUE(pcan_data_alloc(&c, 10, 3, &d, &arena_));
  EXPECT_EQ(d.gain_lut_size, 125);
  EXPECT_EQ(d.snr_shift, 6);
  EXPECT_FLOAT_EQ(d.strength, 0.95f);
  // g(0) = 2^21 * 0.001^-0.95, clipped at 32767; far out the gain falls off
  // as the noise estimate to the power -0.95.
  EXPECT_EQ(wide_dynamic_function_eval(0, d.gain_lut), 32767);
  // Bits 10 and 3 give a divisor of 2^7 = 128, so x / 128 is 8192 and the expected gain is about
  // 402, well under the cap.
  const double x = 1 << 20;
  const double expected = std::pow(2.0, 21) * std::pow(x / 128 + 0.001, -0.95);
  EXPECT_NEAR(wide_dynamic_function_eval(1u << 20, d.gain_lut), expected, 1.0);

  // 14 - 3 - 12 = -1, the smallest change past the limit that must be refused.
  c.gain_bits = 14;
  android_log::ScopedCapture capture;
  EXPECT_FALSE(pcan_data_alloc(&c, 10, 3, &d, &arena_));
  EXPECT_EQ(capture.text(), "PcanAutoGainControlConfig.gain_bits 14 gives a negative snr_shift -1.\n");
}

TEST_F(PcanTest, FloatModeAgainstDoublePrecision) {
  PcanAutoGainControlConfig c{1, 0.95f, 0.001f, 21};
  PcanAutoGainControlData d;
  ASSERT_TRUE(pcan_data_alloc(&c, 0, 3, &d, &arena_));
  EXPECT_EQ(d.gain_lut, nullptr);
  const uint32_t noise[3] = {0, 50, 7};
  uint32_t v[3] = {0, 100, 3};
  pcan_apply(&d, 0, 3, 64, noise, 3, v);
  EXPECT_EQ(v[0], 0u);  // sqrt(2) - sqrt(2) rounded to float is a hair above 0
  // With smoothing_bits 0 and input_correction_bits 3, both inputs are scaled by 8: 100 becomes
  // 800 and 50 becomes 400.
  const double f1 = 800.0 * std::pow(0.001 + 50 * 8.0, -0.95);
  EXPECT_NEAR(v[1], std::floor(0.5 + (std::sqrt(2 + f1 * f1) - std::sqrt(2.0)) * 64), 1.0);
  const double f2 = 24.0 * std::pow(0.001 + 56.0, -0.95);
  EXPECT_NEAR(v[2], std::floor(0.5 + (std::sqrt(2 + f2 * f2) - std::sqrt(2.0)) * 64), 1.0);
}

TEST_F(PcanTest, OtherModesAreOff) {
  // 3 and -1 stand for unknown modes, which must succeed and leave the values alone just like 0.
  for (int32_t mode : {0, 3, -1}) {
    PcanAutoGainControlConfig c{mode, 0.95f, 0.001f, 21};
    PcanAutoGainControlData d;
    ASSERT_TRUE(pcan_data_alloc(&c, 0, 3, &d, &arena_));
    EXPECT_FALSE(pcan_enabled(&d));
    const uint32_t noise[1] = {5};
    uint32_t v[1] = {12345};
    pcan_apply(&d, 0, 3, 1, noise, 1, v);
    EXPECT_EQ(v[0], 12345u);
  }
}

}  // namespace
}  // namespace voxlet
