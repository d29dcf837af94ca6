/*
 * Checks the int16 and float real FFT wrappers against each other, against their scaling rules,
 * and at the limits of size and memory. Configurations come from the fixture's heap arena, except
 * where a small fixed arena is used to force exhaustion. Log output is captured because an odd
 * size is refused with a message and other bad sizes silently.
 */
#include "voxlet/frontend/kissfft.h"

#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace voxlet {
namespace {

// Gives each test a fresh heap arena. Configurations are not freed one by one: releasing the arena
// in TearDown ends them all.
class KissFftTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(arena_init_heap(&arena_)); }
  void TearDown() override { arena_release(&arena_); }
  Arena arena_;
};

// Both builds live in one binary and agree: the int16 build equals the float
// transform divided by nfft, to within its rounding.
TEST_F(KissFftTest, BothBuildsInOneBinaryAgreeUpToTheFixedPointScaling) {
  constexpr int kN = 512;
  KissFftrI16Config* fixed = kiss_fftr_i16_config_alloc(kN, false, &arena_);
  KissFftrF32Config* real = kiss_fftr_f32_config_alloc(kN, false, &arena_);
  ASSERT_NE(fixed, nullptr);
  ASSERT_NE(real, nullptr);
  std::vector<int16_t> x(kN);
  std::vector<float> xf(kN);
  for (int n = 0; n < kN; ++n) {
    // Both tones complete whole cycles in the frame, so neither leaks into other bins, and their
    // sum stays within 18000, inside int16.
    double v = 12000.0 * cos(2 * M_PI * 37 * n / kN) + 6000.0 * sin(2 * M_PI * 101 * n / kN);
    x[n] = static_cast<int16_t>(lrint(v));
    // Copying the already rounded sample gives both builds the same input, so only rounding inside
    // the transforms can differ.
    xf[n] = x[n];
  }
  std::vector<KissFftI16Complex> X(kN / 2 + 1);
  std::vector<KissFftF32Complex> Xf(kN / 2 + 1);
  kiss_fftr_i16_forward(fixed, x.data(), X.data());
  kiss_fftr_f32_forward(real, xf.data(), Xf.data());
  double worst = 0;
  for (int k = 0; k <= kN / 2; ++k) {
    worst = std::max(worst, std::fabs(X[k].r - Xf[k].r / static_cast<double>(kN)));
    worst = std::max(worst, std::fabs(X[k].i - Xf[k].i / static_cast<double>(kN)));
  }
  EXPECT_LT(worst, 6.0);
  // A cosine of amplitude A at bin 37 gives A/2 there after the 1/N scaling.
  EXPECT_NEAR(X[37].r, 6000, 6);
  EXPECT_EQ(X[0].i, 0);
  EXPECT_EQ(X[kN / 2].i, 0);
}

TEST_F(KissFftTest, FloatInverseReturnsNTimesTheSignal) {
  constexpr int kN = 64;
  KissFftrF32Config* forward = kiss_fftr_f32_config_alloc(kN, false, &arena_);
  KissFftrF32Config* inverse = kiss_fftr_f32_config_alloc(kN, true, &arena_);
  ASSERT_NE(forward, nullptr);
  ASSERT_NE(inverse, nullptr);
  std::vector<float> x(kN), y(kN);
  // Whole numbers from -11 to 11, so the expected outputs stay within 704, where float spacing is
  // far finer than 1e-3.
  for (int n = 0; n < kN; ++n) x[n] = static_cast<float>((n * 7919) % 23) - 11.0f;
  std::vector<KissFftF32Complex> X(kN / 2 + 1);
  kiss_fftr_f32_forward(forward, x.data(), X.data());
  kiss_fftr_f32_inverse(inverse, X.data(), y.data());
  for (int n = 0; n < kN; ++n) EXPECT_NEAR(y[n], kN * x[n], 1e-3);
}

TEST_F(KissFftTest, ConfigurationMemoryComesFromTheArena) {
  const size_t size = kiss_fftr_i16_config_size(512, false);
  ASSERT_GT(size, 0u);
  // The 16 spare bytes leave room to align the block wherever the vector starts, yet cannot hold a
  // second configuration.
  std::vector<uint8_t> buffer(size + 16);
  Arena fixed;
  arena_init_fixed(&fixed, buffer.data(), static_cast<uint32_t>(buffer.size()));
  EXPECT_NE(kiss_fftr_i16_config_alloc(512, false, &fixed), nullptr);
  EXPECT_LE(fixed.used, buffer.size());
  EXPECT_GE(fixed.used, size);
  android_log::ScopedCapture capture;
  EXPECT_EQ(kiss_fftr_i16_config_alloc(512, false, &fixed), nullptr);  // exhausted
}

TEST_F(KissFftTest, OddAndDegenerateSizesAreRefused) {
  {
    android_log::ScopedCapture capture;
    EXPECT_EQ(kiss_fftr_i16_config_alloc(511, false, &arena_), nullptr);
    EXPECT_EQ(kiss_fftr_f32_config_size(1, true), 0u);
    EXPECT_EQ(capture.text(), "Real FFT optimization must be even.\nReal FFT optimization must be even.\n");
  }
  // These sizes are even, so they pass the parity test and fail the range test, which logs
  // nothing. Size 1 above is odd, so it logs before its range is looked at.
  android_log::ScopedCapture capture;
  EXPECT_EQ(kiss_fftr_i16_config_size(0, false), 0u);
  EXPECT_EQ(kiss_fftr_i16_config_size(-4, false), 0u);
  EXPECT_EQ(kiss_fftr_f32_config_size(1 << 30, false), 0u);
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace voxlet
