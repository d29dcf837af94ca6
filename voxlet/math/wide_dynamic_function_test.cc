/*
 * Exercises the segmented quadratic table from construction to evaluation: where the table's
 * storage comes from, which coefficients are refused and what is logged, and how close the
 * evaluated values come to the tabulated function. Fixed functions pin exact entries and messages,
 * while two sweeps draw inputs from a seed that goes into the failure trace. The helpers below
 * supply the functions to tabulate and a double-precision model of one octave, written apart from
 * the integer code so that the two can disagree.
 */
#include "voxlet/math/wide_dynamic_function.h"

#include <gtest/gtest.h>
#include <android_log_capture.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "voxlet/base/arena.h"
#include "voxlet/math/testing/random_seed.h"

namespace voxlet {
namespace {

// A smooth test function: 1000 * log2(x + 1), 0 .. 32000.
int16_t log_curve(uint32_t x, const void*) {
  // The sum is formed in double, so x = UINT32_MAX does not wrap to 0: it gives log2(2^32) = 32,
  // hence 32000, which still fits int16.
  return static_cast<int16_t>(std::lround(1000.0 * std::log2(static_cast<double>(x) + 1.0)));
}

// f defined at x = 2, 3, 4 (the start, middle and end of octave 2), 0 elsewhere.
struct ThreePoints {
  int16_t at2, at3, at4;
};
// The points arrive through user_data. Only octave 2 samples all three; octave 3 starts at x = 4
// and finds 0 at 6 and 8, so its a1 is -3 * at4 and its a2 is 2 * at4.
int16_t three_points(uint32_t x, const void* user_data) {
  const ThreePoints* p = static_cast<const ThreePoints*>(user_data);
  return x == 2 ? p->at2 : x == 3 ? p->at3 : x == 4 ? p->at4 : 0;
}

// The octave quadratic in double precision, clamped like the evaluator.
double reference_eval(uint32_t x, const int16_t* table) {
  if (x <= 2) return table[x];
  // Ends with n as the bit length of x, the smallest n with 2^n > x: for x = 5 it stops at n = 3,
  // whose octave starts at 4.
  int n = 0;
  while (n < 32 && (uint64_t{1} << n) <= x) ++n;
  const uint64_t start = uint64_t{1} << (n - 1);
  // The floor drops the position bits below Q10 just as the evaluator's right shift does, so the
  // comparison measures rounding alone. For x = 3584 the start is 2048 and t = 768 / 1024 = 0.75.
  const double t = std::floor(static_cast<double>(x - start) * 1024.0 / start) / 1024.0;
  const int base = 4 * n - 6;
  const double v = table[base] + table[base + 1] * t + table[base + 2] * t * t;
  return std::fmin(32767.0, std::fmax(-32768.0, v));
}

TEST(WideDynamicFunctionTest, BuildsTheTableFromTheArena) {
  Arena arena;
  ASSERT_TRUE(arena_init_heap(&arena));
  uint32_t size = 0;
  int16_t* table = wide_dynamic_function_alloc(log_curve, nullptr, nullptr, &size, &arena);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(size, 125u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % 16, 0u);
  EXPECT_EQ(arena.block_count, 1u);
  EXPECT_EQ(table[0], log_curve(0, nullptr));
  EXPECT_EQ(table[1], log_curve(1, nullptr));
  for (int n = 2; n <= 32; ++n) {
    const uint32_t x0 = 1u << (n - 1);
    // For n = 32, 2 * x0 would wrap to 0, so the last uint32 stands in as the end sample.
    const uint32_t x2 = n == 32 ? UINT32_MAX : 2 * x0;
    const int32_t y0 = log_curve(x0, nullptr);
    const int32_t y1 = log_curve(x0 + x0 / 2, nullptr);
    const int32_t y2 = log_curve(x2, nullptr);
    const int base = 4 * n - 6;
    EXPECT_EQ(table[base], y0) << "n=" << n;
    // Octave 2 has samples 1585, 2000 and 2322, giving a1 = 4 * 415 - 737 = 923 and a2 = 737 - 923
    // = -186.
    EXPECT_EQ(table[base + 1], 4 * (y1 - y0) - (y2 - y0)) << "n=" << n;
    EXPECT_EQ(table[base + 2], (y2 - y0) - table[base + 1]) << "n=" << n;
  }
  arena_release(&arena);
}

TEST(WideDynamicFunctionTest, FillsASuppliedBufferOfAtLeast125Entries) {
  android_log::ScopedCapture capture;
  Arena empty;
  arena_init_fixed(&empty, nullptr, 0);  // any allocation would fail
  int16_t buffer[126];
  // One entry short: the call must refuse before writing the size back, so 124 survives.
  uint32_t size = 124;
  EXPECT_EQ(wide_dynamic_function_alloc(log_curve, nullptr, buffer, &size, &empty), nullptr);
  EXPECT_EQ(size, 124u);
  // Without a size the capacity of the buffer is unknown, which is refused as well.
  EXPECT_EQ(wide_dynamic_function_alloc(log_curve, nullptr, buffer, nullptr, &empty), nullptr);
  size = 126;
  EXPECT_EQ(wide_dynamic_function_alloc(log_curve, nullptr, buffer, &size, &empty), buffer);
  // On success the size reports the entries used, not the capacity passed in.
  EXPECT_EQ(size, 125u);
  EXPECT_EQ(capture.text(), "");
}

TEST(WideDynamicFunctionTest, FailsWhenTheArenaCannotSupplyTheTable) {
  android_log::ScopedCapture capture;
  Arena empty;
  arena_init_fixed(&empty, nullptr, 0);
  uint32_t size = 0;
  EXPECT_EQ(wide_dynamic_function_alloc(log_curve, nullptr, nullptr, &size, &empty), nullptr);
  EXPECT_EQ(size, 0u);
  // 250 bytes are 125 entries of two bytes.
  EXPECT_EQ(capture.text(), "out of memory! size=250 align_size=16 avail=0 need=250\n");
}

TEST(WideDynamicFunctionTest, RefusesCoefficientsOutsideInt16WithTheCheckLine) {
  struct Case {
    ThreePoints points;
    const char* log;
  };
  const Case cases[] = {
      {{0, 32767, 0},  // a1 = 4 * 32767
       "voxlet/math/wide_dynamic_function_alloc:59 CHECK_INT_LE(a1, kint16max)\n"
       "a1=131068\nkint16max=32767\n"},
      {{0, -32768, 0},
       "voxlet/math/wide_dynamic_function_alloc:58 CHECK_INT_GE(a1, kint16min)\n"
       "a1=-131072\nkint16min=-32768\n"},
      {{0, 0, -32767},  // a1 = 32767 fits, a2 = -32767 - 32767 does not
       "voxlet/math/wide_dynamic_function_alloc:60 CHECK_INT_GE(a2, kint16min)\n"
       "a2=-65534\nkint16min=-32768\n"},
      {{0, 0, 32767},
       "voxlet/math/wide_dynamic_function_alloc:61 CHECK_INT_LE(a2, kint16max)\n"
       "a2=65534\nkint16max=32767\n"},
  };
  // Checking stops at the first failure, so a single message is expected per case. The first case
  // would also fail on a2 = -131068, but a1 is tested earlier.
  for (const Case& c : cases) {
    android_log::ScopedCapture capture;
    int16_t buffer[125];
    uint32_t size = 125;
    // A null arena is fine here because a supplied buffer keeps the arena out of the call.
    EXPECT_EQ(wide_dynamic_function_alloc(three_points, &c.points, buffer, &size, nullptr),
              nullptr);
    EXPECT_EQ(size, 125u);
    EXPECT_EQ(capture.text(), std::string(c.log));
  }
  // The largest coefficients that fit are accepted: a1 = 32767, a2 = -32766.
  const ThreePoints edge{0, 8192, 1};
  int16_t buffer[125];
  uint32_t size = 125;
  EXPECT_EQ(wide_dynamic_function_alloc(three_points, &edge, buffer, &size, nullptr), buffer);
  // Octave 2 has base index 4 * 2 - 6 = 2, so a1 and a2 sit at 3 and 4: a1 = 4 * 8192 - 1 and a2 =
  // 1 - 32767.
  EXPECT_EQ(buffer[3], 32767);
  EXPECT_EQ(buffer[4], -32766);
}

TEST(WideDynamicFunctionTest, ReturnsTableEntriesExactlyAtOctaveStarts) {
  int16_t table[125];
  uint32_t size = 125;
  ASSERT_NE(wide_dynamic_function_alloc(log_curve, nullptr, table, &size, nullptr), nullptr);
  EXPECT_EQ(wide_dynamic_function_eval(0, table), table[0]);
  EXPECT_EQ(wide_dynamic_function_eval(1, table), table[1]);
  EXPECT_EQ(wide_dynamic_function_eval(2, table), table[2]);
  for (int n = 2; n <= 32; ++n) {
    const uint32_t x0 = 1u << (n - 1);
    // At an octave start the Q10 position is 0, so the correction is 16384 >> 15 = 0 and y0 comes
    // back unchanged.
    EXPECT_EQ(wide_dynamic_function_eval(x0, table), table[4 * n - 6]) << "n=" << n;
    EXPECT_EQ(wide_dynamic_function_eval(x0, table), log_curve(x0, nullptr)) << "n=" << n;
  }
}

TEST(WideDynamicFunctionTest, ApproximatesASmoothFunction) {
  int16_t table[125];
  uint32_t size = 125;
  ASSERT_NE(wide_dynamic_function_alloc(log_curve, nullptr, table, &size, nullptr), nullptr);
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  for (int i = 0; i < 20000; ++i) {
    // The random shift spreads the samples over the octaves; unshifted draws would land in octave
    // 32 half of the time.
    const uint32_t x = rng() >> (rng() % 32);
    // The quadratic through t = 0, 1/2, 1 misses 1000 * log2(1 + t) by up to
    // 8.7; the Q10 position adds up to 1.4 and the roundings 1.
    ASSERT_NEAR(wide_dynamic_function_eval(x, table), log_curve(x, nullptr), 11) << "x=" << x;
  }
}

TEST(WideDynamicFunctionTest, EvaluatesTheOctaveQuadraticWithRounding) {
  // Random coefficient tables: the integer evaluation stays within the
  // rounding of its two shifts (1/2 + 1/32) of the exact quadratic.
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  int16_t table[125];
  for (int round = 0; round < 20; ++round) {
    // The entries come from no function, so this also reaches coefficients near the int16 limits
    // that the smooth curve does not produce.
    for (int16_t& entry : table) entry = static_cast<int16_t>(rng());
    for (int i = 0; i < 2000; ++i) {
      const uint32_t x = rng() >> (rng() % 32);
      // Both sides are clamped to the same range, which cannot widen their distance, so the
      // tolerance holds for saturated results too.
      ASSERT_NEAR(wide_dynamic_function_eval(x, table), reference_eval(x, table), 0.5 + 1.0 / 32)
          << "x=" << x << " round=" << round;
    }
  }
}

TEST(WideDynamicFunctionTest, SaturatesWhereTheQuadraticOvershootsInt16) {
  // A step from 24000 to 32767 inside octave 12 (x from 2048): its samples
  // 24000, 32767, 32767 give a1 = 26301 and a2 = -17534, which are accepted,
  // and the quadratic peaks near 33863 at t = 0.75. Every other octave is flat.
  struct Octave12 {
    // Including 2048 in the lower level keeps octave 11, which ends there, flat.
    static int16_t f(uint32_t x, const void*) { return x <= 2048 ? 24000 : 32767; }
  };
  int16_t table[125];
  uint32_t size = 125;
  ASSERT_NE(wide_dynamic_function_alloc(Octave12::f, nullptr, table, &size, nullptr), nullptr);
  EXPECT_EQ(table[42], 24000);
  EXPECT_EQ(table[43], 26301);
  EXPECT_EQ(table[44], -17534);
  // At t = 0.75 the correction is 19725.75 - 9862.875, about 9863, and 24000 + 9863 = 33863
  // exceeds int16.
  EXPECT_EQ(wide_dynamic_function_eval(3584, table), 32767);  // not wrapped to -31673
  // This is the middle sample, where the quadratic meets 32767 exactly without needing the clamp.
  EXPECT_EQ(wide_dynamic_function_eval(3072, table), 32767);
}

}  // namespace
}  // namespace voxlet
