/*
 * Covers the derivation of the Q14 coefficients, the rule that disables the stage, two frames
 * worked by hand, and bounds that must hold on random input. The hand-worked and random tests own
 * the noise array and pass it through the state, so they can inspect the estimates left behind by
 * each call.
 */
#include "voxlet/frontend/noise_reduction.h"

#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace voxlet {
namespace {

// Leaving out the alternate coefficient passes 0, which makes odd channels use the same smoothing
// as even ones.
SpectralSubtractionConfig config(float smoothing, float min_signal, int32_t clamping, int32_t bits,
                                 float alternate = 0.0f) {
  return SpectralSubtractionConfig{smoothing, min_signal, clamping, bits, alternate};
}

TEST(SpectralSubtractionTest, DerivedCoefficientsAndTheDisablingRule) {
  SpectralSubtractionData d;
  SpectralSubtractionConfig c = config(0.04f, 0.05f, 0, 0);
  ASSERT_TRUE(spectral_subtraction_data_init(&c, 0, &d));
  EXPECT_EQ(d.smoothing, 655u);             // trunc(655.36)
  EXPECT_EQ(d.one_minus_smoothing, 15729u);  // ceil(15728.64)
  EXPECT_EQ(d.min_signal_remaining, 819u);
  EXPECT_EQ(d.alternate_smoothing, 655u);    // alternate 0: the even coefficient
  EXPECT_TRUE(spectral_subtraction_enabled(&d));

  c = config(0.04f, 1.0f, 0, 4);
  ASSERT_TRUE(spectral_subtraction_data_init(&c, 0, &d));
  EXPECT_FALSE(spectral_subtraction_enabled(&d));
  EXPECT_EQ(static_cast<uint16_t>(d.smoothing_bits), 0xFFFF);
  EXPECT_EQ(d.smoothing, 0u);
  EXPECT_EQ(d.min_signal_remaining, 0u);
  // The same settings with a nonzero PCAN mode keep the stage on, so the requested 4 bits survive
  // instead of the disabled marker.
  ASSERT_TRUE(spectral_subtraction_data_init(&c, 2, &d));  // PCAN needs the estimates
  EXPECT_TRUE(spectral_subtraction_enabled(&d));
  EXPECT_EQ(d.smoothing_bits, 4);

  // 32 is the first count past the range, and the floor of 0.05 keeps the stage enabled so that
  // the check is reached.
  c = config(0.04f, 0.05f, 0, 32);
  android_log::ScopedCapture capture;
  EXPECT_FALSE(spectral_subtraction_data_init(&c, 0, &d));
  EXPECT_EQ(capture.text(), "SpectralSubtractionConfig.smoothing_bits 32 out of range [0, 31].\n");
}

TEST(SpectralSubtractionTest, OneFrameByHandWithAlternateSmoothingOnOddChannels) {
  SpectralSubtractionData d;
  SpectralSubtractionConfig c = config(0.04f, 0.05f, 0, 0, 0.5f);
  ASSERT_TRUE(spectral_subtraction_data_init(&c, 0, &d));
  uint32_t noise[2] = {0, 0};
  SpectralSubtractionState s{2, noise};
  uint32_t v[2] = {1000, 1000};
  spectral_subtraction_apply(&d, &s, v);
  EXPECT_EQ(noise[0], 39u);   // 1000 * 655 >> 14
  EXPECT_EQ(noise[1], 500u);  // 1000 * 8192 >> 14
  // Shift 0 makes the subtraction direct: 1000 - 39 = 961 and 1000 - 500 = 500, both above the
  // floor of 49.
  EXPECT_EQ(v[0], 961u);
  EXPECT_EQ(v[1], 500u);
  // On silence the amount subtracted is capped at 0, so the output is 0 while the stored estimate
  // stays positive.
  v[0] = v[1] = 0;
  spectral_subtraction_apply(&d, &s, v);
  EXPECT_EQ(v[0], 0u);
  EXPECT_EQ(noise[0], 37u);  // 39 * 15729 >> 14: without clamping the estimate decays on its own
}

// Properties over random frames: the output never falls below
// min_signal_remaining times the input nor exceeds it, and with clamping the
// stored estimate never exceeds the scaled input.
TEST(SpectralSubtractionTest, FloorAndClampingHoldOnRandomFrames) {
  // The fixed seed makes the frames identical on every run.
  std::mt19937 rng(5);
  for (int32_t clamping : {0, 1}) {
    for (int32_t bits : {0, 3, 10}) {
      SpectralSubtractionData d;
      SpectralSubtractionConfig c = config(0.1f, 0.3f, clamping, bits, 0.02f);
      ASSERT_TRUE(spectral_subtraction_data_init(&c, 0, &d));
      std::vector<uint32_t> noise(8, 0);
      SpectralSubtractionState s{8, noise.data()};
      // Set once any channel's estimate tops its scaled input, and kept for the whole run of this
      // clamping and bits pair.
      bool exceeded = false;
      for (int frame = 0; frame < 500; ++frame) {
        std::vector<uint32_t> v(8);
        // Alternates 25 loud frames (below 100000) with 25 quiet ones (below 300), so estimates
        // built up in loud stretches meet much smaller inputs.
        for (uint32_t& x : v) x = rng() % (frame % 50 < 25 ? 100000 : 300);
        std::vector<uint32_t> in = v;
        spectral_subtraction_apply(&d, &s, v.data());
        for (int i = 0; i < 8; ++i) {
          // No bits are lost at the largest shift: 99999 * 1024 is about 102 million, well within
          // 32 bits.
          const uint32_t scaled = in[i] << bits;
          ASSERT_GE(v[i], static_cast<uint32_t>((uint64_t{in[i]} * d.min_signal_remaining) >> 14));
          // Holds because the amount subtracted is never negative and the floor coefficient, 0.3,
          // is below 1.0.
          ASSERT_LE(v[i], in[i]);
          if (clamping) {
            ASSERT_LE(noise[i], scaled);
          }
          if (noise[i] > scaled) exceeded = true;
        }
      }
      // Without clamping a loud stretch leaves the estimate above a quiet input.
      EXPECT_EQ(exceeded, clamping == 0);
    }
  }
}

}  // namespace
}  // namespace voxlet
