#include "voxlet/math/sqrt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "voxlet/math/testing/random_seed.h"

namespace voxlet {
namespace {

// Reference: round(sqrt(x)) through double (exact enough below 2^53, and no
// integer has a root ending in exactly .5), saturated at 65535.
uint32_t reference_sqrt32(uint32_t x) {
  double r = std::floor(std::sqrt(static_cast<double>(x)) + 0.5);
  return r > 65535.0 ? 65535u : static_cast<uint32_t>(r);
}

TEST(Sqrt32Test, WorkedValues) {
  struct Case {
    uint32_t x;
    uint16_t root;
  };
  const Case cases[] = {
      {0, 0},          {1, 1},          {2, 1},  // remainder 1 does not exceed res 1
      {3, 2},                                     // remainder 2 exceeds res 1
      {4, 2},          {6, 2},          {7, 3},          {1u << 30, 32768},
      {4294836225u, 65535},  // 65535^2
      {4294901760u, 65535},  // 65535^2 + 65535: root 65535.4999...
      {4294901761u, 65535},  // root 65535.5000...: would round to 65536, saturates
      {4294967295u, 65535},  // 2^32 - 1: no rounding past 65535
  };
  for (const Case& c : cases) EXPECT_EQ(sqrt32(c.x), c.root) << "x=" << c.x;
}

TEST(Sqrt32Test, RoundsToNearestAroundEverySquare) {
  // For every r: r^2 and r^2 + r give r, r^2 + r + 1 gives r + 1.
  for (uint64_t r = 0; r <= 65535; ++r) {
    const uint64_t square = r * r;
    ASSERT_EQ(sqrt32(static_cast<uint32_t>(square)), r);
    ASSERT_EQ(sqrt32(static_cast<uint32_t>(square + r)), r);
    if (square + r + 1 <= UINT32_MAX && r < 65535) {
      ASSERT_EQ(sqrt32(static_cast<uint32_t>(square + r + 1)), r + 1);
    }
  }
}

TEST(Sqrt32Test, MatchesDoubleReferenceOnRandomInputs) {
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  for (int i = 0; i < 100000; ++i) {
    const uint32_t x = rng() >> (rng() % 32);
    ASSERT_EQ(sqrt32(x), reference_sqrt32(x)) << "x=" << x;
  }
}

TEST(Sqrt64Test, WorkedValues) {
  EXPECT_EQ(sqrt64(uint64_t{1} << 40), 1u << 20);
  EXPECT_EQ(sqrt64(uint64_t{1} << 32), 1u << 16);
  EXPECT_EQ(sqrt64(UINT64_MAX), UINT32_MAX);  // root 4294967295.99...: no rounding past
  EXPECT_EQ(sqrt64(0xFFFFFFFE00000001ull), UINT32_MAX);  // (2^32 - 1)^2
  EXPECT_EQ(sqrt64(0xFFFFFFFE00000000ull), UINT32_MAX);
  EXPECT_EQ(sqrt64(4294967295u), 65535u);  // below 2^32 the 16-bit saturation holds
}

TEST(Sqrt64Test, BelowTwoTo32EqualsSqrt32) {
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t x = rng() >> (rng() % 32);
    ASSERT_EQ(sqrt64(x), sqrt32(x)) << "x=" << x;
  }
}

TEST(Sqrt64Test, RoundsToNearestAroundLargeSquares) {
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 20000; ++i) {
    // Roots from 2^16 to 2^32 - 1, so every probe lies at or above 2^32.
    const uint64_t k = (uint64_t{1} << 16) + rng() % ((uint64_t{1} << 32) - (uint64_t{1} << 16));
    const uint64_t square = k * k;
    ASSERT_EQ(sqrt64(square), k) << "k=" << k;
    ASSERT_EQ(sqrt64(square - 1), k) << "k=" << k;  // above (k-1)^2 + (k-1)
    ASSERT_EQ(sqrt64(square + k), k) << "k=" << k;  // root just below k + 1/2
    if (k < UINT32_MAX) {
      ASSERT_EQ(sqrt64(square + k + 1), k + 1) << "k=" << k;
    }
  }
}

TEST(Sqrt64ArrayTest, EqualsSqrt64ElementByElement) {
  // Edges of the branch-free steps (0, powers of two and of four, both sides
  // of 2^31 and of 2^32, the saturation at 65535) in one array with values
  // at and above 2^32 among them, then random arrays of every length up to
  // 70 (vector bodies and their tails), with and without large values.
  std::vector<uint64_t> x = {0,           1,           2,           3,           4,
                             0x3FFFFFFFu, 0x40000000u, 0x40000001u, 0x7FFFFFFFu, 0x80000000u,
                             0x80000001u, 0xBFFFFFFFu, 0xC0000000u, 4294836225u, 4294901760u,
                             4294901761u, 4294967295u, uint64_t{1} << 32, (uint64_t{1} << 32) + 1,
                             UINT64_MAX,  uint64_t{1} << 40};
  for (uint64_t r = 1; r < 65536; r = r * 3 + 1) {
    for (uint64_t d : {r * r - 1, r * r, r * r + r, r * r + r + 1}) x.push_back(d);
  }
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937_64 rng(seed);
  std::vector<std::vector<uint64_t>> arrays = {x};
  for (int n = 1; n <= 70; ++n) {
    for (bool large : {false, true}) {
      std::vector<uint64_t> a(static_cast<size_t>(n));
      for (uint64_t& v : a) v = static_cast<uint32_t>(rng()) >> (rng() % 32);
      if (large) a[rng() % a.size()] = rng() >> (rng() % 31);
      arrays.push_back(a);
    }
  }
  for (const std::vector<uint64_t>& a : arrays) {
    std::vector<uint32_t> root(a.size() + 1, 0xDEADBEEFu);
    sqrt64_array(a.data(), static_cast<int32_t>(a.size()), root.data());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(root[i], sqrt64(a[i])) << "x=" << a[i];
    EXPECT_EQ(root[a.size()], 0xDEADBEEFu);  // nothing written past n
  }
}

}  // namespace
}  // namespace voxlet
