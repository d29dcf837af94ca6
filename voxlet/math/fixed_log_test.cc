#include "voxlet/math/fixed_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "voxlet/math/testing/random_seed.h"

namespace voxlet {
namespace {

TEST(FixedLogTest, CorrectionTableFollowsItsFormula) {
  int largest_index = 0;
  for (int k = 0; k < kLogCorrectionEntries; ++k) {
    const double t = k / 128.0;
    const double expected = std::floor(65536.0 * (std::log2(1.0 + t) - t) + 0.5);
    EXPECT_EQ(kLogCorrectionTable[k], expected) << "k=" << k;
    if (kLogCorrectionTable[k] > kLogCorrectionTable[largest_index]) largest_index = k;
  }
  EXPECT_EQ(kLogCorrectionTable[0], 0);
  EXPECT_EQ(kLogCorrectionTable[128], 0);
  EXPECT_EQ(largest_index, 57);
  EXPECT_EQ(kLogCorrectionTable[57], 5641);
}

TEST(FixedLogTest, WorkedValues) {
  for (uint32_t scale : {1u, 100u, 2954u, 65536u}) {
    EXPECT_EQ(fixed_log(1, scale), 0u) << "scale=" << scale;
    EXPECT_EQ(fixed_log(0, scale), 0u) << "scale=" << scale;  // outside the domain: as 1
  }
  EXPECT_EQ(fixed_log(2, 65536), 45426u);  // ln 2 in Q16
}

TEST(FixedLogTest, PowersOfTwoGrowByLn2TimesScalePerDoubling) {
  // At x = 2^k the fraction is 0 and ln x in Q16 is exactly k * 45426.
  for (uint32_t scale : {1000u, 2954u}) {
    for (uint32_t k = 0; k < 32; ++k) {
      const uint32_t expected = (k * 45426u * scale + 32768u) >> 16;
      EXPECT_EQ(fixed_log(1u << k, scale), expected) << "k=" << k << " scale=" << scale;
    }
  }
}

TEST(FixedLogTest, TracksScaledNaturalLogWithinBound) {
  // The table interpolation keeps only 1/128 of a segment's linear term, so
  // log2 is piecewise constant to within about 224/65536; in natural-log units
  // that is below 0.0024, plus the roundings.
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  for (int i = 0; i < 50000; ++i) {
    const uint32_t x = 1u + (rng() >> (rng() % 32));
    const uint32_t scale = 1u + rng() % 2954u;
    const double exact = scale * std::log(static_cast<double>(x));
    const double error = std::fabs(static_cast<double>(fixed_log(x, scale)) - exact);
    const double bound = 0.0024 * scale + 1.0;
    ASSERT_LE(error, bound) << "x=" << x << " scale=" << scale;
  }
}

}  // namespace
}  // namespace voxlet
