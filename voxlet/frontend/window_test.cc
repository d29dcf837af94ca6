/*
 * Checks the window, pre-emphasis and frame scaling arithmetic against values worked out by hand,
 * plus a double-precision reference for a 400-point window. Each test builds its own small arrays
 * and shares no state, so order does not matter. Exact integers are compared because rounding
 * direction and saturation are part of the contract.
 */
#include "voxlet/frontend/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace voxlet {
namespace {

TEST(WindowTest, HannAtHalfSampleOffsets) {
  int16_t w8[8];
  hann_window_q12(8, w8);
  EXPECT_EQ(std::vector<int16_t>(w8, w8 + 8), (std::vector<int16_t>{156, 1264, 2832, 3940, 3940, 2832, 1264, 156}));

  std::vector<int16_t> w(400);
  hann_window_q12(400, w.data());
  for (int i = 0; i < 400; ++i) {
    const double exact = 4096.0 * (0.5 - 0.5 * cos(2 * M_PI / 400 * (i + 0.5)));
    // The reference stays in double while the window is computed in single precision, so a value
    // near a rounding boundary may differ by one.
    ASSERT_LE(std::abs(w[i] - floor(exact + 0.5)), 1) << i;
    ASSERT_LE(std::abs(w[i] - w[399 - i]), 1) << i;
    ASSERT_GE(w[i], 0);
    ASSERT_LE(w[i], 4096);
  }
  // About 0.06 before rounding; index 200, just past the centre, is about 4095.94.
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[200], 4096);
}

TEST(WindowTest, PreemphasisCoefficientsAndThePlainPath) {
  int16_t p = 0, q = 0;
  preemphasis_q12(0.97f, &p, &q);
  EXPECT_EQ(p, 3973);
  EXPECT_EQ(q, 123);
  preemphasis_q12(1.0f / 10000, &p, &q);  // below 1/8192: rounds to 0
  EXPECT_EQ(p, 0);
  EXPECT_EQ(q, 4096);
  preemphasis_q12(NAN, &p, &q);
  EXPECT_EQ(p, 0);
}

TEST(WindowTest, PlainWindowFloorsAndPreemphasisTruncates) {
  // Weight 2048 is one half, so odd samples expose the rounding direction; 4096 passes full-scale
  // samples unattenuated.
  const int16_t w[4] = {2048, 2048, 4096, 4096};
  const int16_t x[4] = {-1, 3, -32768, 32767};
  int16_t y[4];
  apply_window(x, w, 4, 0, 4096, y);
  // floor(-0.5) = -1, floor(1.5) = 1.
  EXPECT_EQ(std::vector<int16_t>(y, y + 4), (std::vector<int16_t>{-1, 1, -32768, 32767}));

  // p = 0.97: e[0] = trunc(-1 * 123 / 4096) = 0, e[1] = trunc((4096*3 + 3973) / 4096) = 3,
  // y[1] = trunc(3 * 2048 / 4096) = 1; e[2] = trunc((4096 * -32768 - 3973 * 3) / 4096) = -32770
  // saturates; e[3] = 32767 + 31782.9... = 64549 saturates.
  apply_window(x, w, 4, 3973, 123, y);
  EXPECT_EQ(std::vector<int16_t>(y, y + 4), (std::vector<int16_t>{0, 1, -32768, 32767}));
  const int16_t xn[2] = {-3, -3};
  apply_window(xn, w, 2, 3973, 123, y);
  EXPECT_EQ(y[0], 0);   // trunc(-369 / 4096) = 0 (toward zero; floor would give -1)
  EXPECT_EQ(y[1], 0);   // e = trunc(-371 / 4096) = 0
}

TEST(WindowTest, AutoScaleBringsThePeakToBit14) {
  // For 100, clz32 is 25, giving shift 8 and a peak of 25600; for -32768 it is 16, and the
  // resulting -1 becomes 0.
  struct Case {
    int16_t peak;
    int shift;
  } cases[] = {{100, 8}, {-100, 8}, {0, 15}, {16383, 1}, {16384, 0}, {-32768, 0}, {1, 14}};
  for (const Case& c : cases) {
    int16_t y[3] = {c.peak, static_cast<int16_t>(c.peak / 2), -1};
    // A leftover -1 would make the peak 1 and the shift 14.
    if (c.peak == 0) y[2] = 0;
    const int16_t before[3] = {y[0], y[1], y[2]};
    EXPECT_EQ(auto_scale_frame(y, 3), c.shift) << c.peak;
    // Multiplying avoids left-shifting a negative value.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(y[i], before[i] * (1 << c.shift)) << c.peak;
  }
}

}  // namespace
}  // namespace voxlet
