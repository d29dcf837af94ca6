/*
 * Pins the segmented exponential and logistic to exact integers, then measures how far they lie
 * from the real curves. A table fixes both ends of every row, and digests over all arguments from
 * 0 to 2^21 catch a change anywhere between them. Random samples bound the error against std::exp,
 * and the last test covers the conversion of d / a into the Q16 argument that selects a row. A
 * deliberate change to a row therefore has to update the table or the digests as well.
 */
#include "voxlet/math/segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "voxlet/math/testing/random_seed.h"

namespace voxlet {
namespace {

// Expected Q25 results of the three curves at one argument g. bit_length only labels failure
// messages; the functions derive the row from g themselves.
struct RowBoundary {
  int bit_length;
  uint32_t g;
  int32_t exp_neg;
  int32_t logistic_positive;
  int32_t logistic_negative;
};

// The first and last argument of every row (n = bit length of g).
const RowBoundary kRowBoundaries[] = {
    {0, 0u, 33554432, 16777216, 16777216},
    {1, 1u, 33553920, 16777344, 16777088},
    {2, 2u, 33553408, 16777472, 16776960},
    {2, 3u, 33552896, 16777600, 16776832},
    {3, 4u, 33552384, 16777728, 16776704},
    {3, 7u, 33550848, 16778112, 16776320},
    {4, 8u, 33550336, 16778240, 16776192},
    {4, 15u, 33546753, 16779136, 16775296},
    {5, 16u, 33546241, 16779264, 16775168},
    {5, 31u, 33538564, 16781184, 16773248},
    {6, 32u, 33538052, 16781312, 16773120},
    {6, 63u, 33522191, 16785280, 16769152},
    {7, 64u, 33521680, 16785408, 16769024},
    {7, 127u, 33489471, 16793472, 16760960},
    {8, 128u, 33488960, 16793600, 16760832},
    {8, 255u, 33424126, 16809856, 16744576},
    {9, 256u, 33423872, 16809984, 16744448},
    {9, 511u, 33294073, 16842624, 16711808},
    {10, 512u, 33293309, 16842752, 16711680},
    {10, 1023u, 33034723, 16908157, 16646275},
    {11, 1024u, 33034219, 16908285, 16646146},
    {11, 2047u, 32522567, 17039211, 16515220},
    {12, 2048u, 32522071, 17039339, 16515092},
    {12, 4095u, 31521953, 17301206, 16253225},
    {13, 4096u, 31521472, 17301333, 16253099},
    {13, 8191u, 29612134, 17824300, 15730131},
    {14, 8192u, 29611682, 17824429, 15730003},
    {14, 16383u, 26132618, 18863386, 14691045},
    {15, 16384u, 26132218, 18863513, 14690919},
    {15, 32767u, 20488699, 20886141, 12668290},
    {16, 32768u, 20351792, 20886269, 12668163},
    {16, 65535u, 12609737, 24530125, 9024306},
    {17, 65536u, 12343986, 24530255, 9024177},
    {17, 98304u, 6491778, 27513487, 6040945},  // 1.5: 2^25 * e^-1.5 would be ~7487086
    {17, 131071u, 4548633, 29505113, 4049319},
    {18, 131072u, 4541099, 29554646, 3999786},
    {18, 262143u, 615506, 32950752, 612881},
    {19, 262144u, 614571, 32950915, 603517},
    {19, 524287u, 11652, 33545597, 10849},
    {20, 524288u, 11256, 33553021, 11252},
    {20, 1048575u, 4, 33553021, 4},
    {21, 1048576u, 0, 33554432, 0},
    {21, 2097151u, 0, 33554432, 0},
    {22, 2097152u, 0, 33554432, 0},
    {32, UINT32_MAX, 0, 33554432, 0},
};

TEST(SegmentsTest, RowsAtTheirBoundaries) {
  // For g = 98304 the exponential uses m = 32768 >> 11 = 16, giving 12343986 + 16 * (7620 * 16 -
  // 487683) = 6491778. The logistic rows use m = 32768 >> 10 = 32 and move by 32 * (107946 - 460 *
  // 32) = 2983232, up to 27513487 and down to 6040945.
  for (const RowBoundary& row : kRowBoundaries) {
    EXPECT_EQ(exp_neg_q25(row.g), row.exp_neg) << "n=" << row.bit_length << " g=" << row.g;
    EXPECT_EQ(logistic_q25(row.g, false), row.logistic_positive)
        << "n=" << row.bit_length << " g=" << row.g;
    EXPECT_EQ(logistic_q25(row.g, true), row.logistic_negative)
        << "n=" << row.bit_length << " g=" << row.g;
  }
}

// FNV-1a (64 bit) over int32 values as little-endian bytes.
struct Digest {
  // The state carries over from one add to the next, so the digest depends on the order of the
  // values as well as on the values themselves.
  uint64_t h = 0xCBF29CE484222325ull;
  void add(int32_t v) {
    // Going through uint32 gives negative values a defined bit pattern, and taking bytes by
    // shifting makes the digest independent of the host's byte order.
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
      // XOR comes before the multiplication in FNV-1a; swapping the two steps would give different
      // digests. The product is meant to wrap modulo 2^64.
      h ^= (u >> (8 * i)) & 0xFFu;
      h *= 0x100000001B3ull;
    }
  }
};

TEST(SegmentsTest, EveryArgumentMatchesTheGoldenDigests) {
  // Digests from voxlet/math/testing/segments_digest.py, a separate
  // transcription of the rows in exact integer arithmetic, over g = 0 .. 2^21.
  // The same pass checks the monotonic sides: E never rises, the positive
  // logistic never falls.
  Digest exp_digest, positive_digest, negative_digest;
  // The extreme starting values let the comparisons at g = 0 pass whatever the first results are.
  int32_t previous_exp = INT32_MAX;
  int32_t previous_positive = INT32_MIN;
  // The upper bound is inclusive because segment_argument_q16 returns the limit itself for clamped
  // arguments.
  for (uint32_t g = 0; g <= kSegmentArgumentLimitQ16; ++g) {
    const int32_t e = exp_neg_q25(g);
    const int32_t lp = logistic_q25(g, false);
    exp_digest.add(e);
    positive_digest.add(lp);
    // The negative side gets no ordering check because its rows do not fall throughout: it goes
    // from 10849 at g = 524287 up to 11252 at g = 524288.
    negative_digest.add(logistic_q25(g, true));
    ASSERT_LE(e, previous_exp) << "g=" << g;
    ASSERT_GE(lp, previous_positive) << "g=" << g;
    previous_exp = e;
    previous_positive = lp;
  }
  EXPECT_EQ(exp_digest.h, 0x92D0A2CD93C3069Cull);
  EXPECT_EQ(positive_digest.h, 0x930C9873D2408701ull);
  EXPECT_EQ(negative_digest.h, 0x135B1C0630ECEA6Aull);
}

TEST(SegmentsTest, StayCloseToTheTrueCurves) {
  // Worst departures: about 0.030 of full scale for e^(-x) (coarse quadratic
  // rows 15-19), 0.0065 for the logistic.
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  const double one = kSegmentOneQ25;
  for (int i = 0; i < 50000; ++i) {
    const uint32_t g = rng() % (kSegmentArgumentLimitQ16 + 1);
    const double x = g / 65536.0;
    // The bound is close to the real error: at g = 98304 the row is about 995300 below the true
    // value, or 0.0297 of 2^25.
    ASSERT_NEAR(exp_neg_q25(g), one * std::exp(-x), 0.031 * one) << "g=" << g;
    ASSERT_NEAR(logistic_q25(g, false), one / (1.0 + std::exp(-x)), 0.0066 * one) << "g=" << g;
    // x is a magnitude, so the negative side is 1 / (1 + e^x), with the sign already reversed in
    // the exponent.
    ASSERT_NEAR(logistic_q25(g, true), one / (1.0 + std::exp(x)), 0.0066 * one) << "g=" << g;
  }
}

TEST(SegmentsTest, ArgumentIsTheFlooredQuotientClampedPastTheLastRow) {
  struct Case {
    uint32_t d, a, g;
  };
  // The rows with d = 65535 and d = 65536 sit on either side of the switch from 32-bit to 64-bit
  // division. With d = 31 and d = 32 at a = 1, the quotient is 65536 below the limit and then
  // exactly on it.
  const Case cases[] = {
      {0, 1, 0},
      {1, 1, 65536},
      {3, 2, 98304},                      // 1.5 in Q16
      {65535, 65536, 65535},              // 32-bit path
      {65536, 65536, 65536},              // 64-bit path
      {100, 7, 936228},                   // floor(6553600 / 7)
      {31, 1, 2031616},                   // below the limit
      {32, 1, kSegmentArgumentLimitQ16},  // exactly 2^21
      {UINT32_MAX, 1, kSegmentArgumentLimitQ16},  // quotient beyond 32 bits
      {UINT32_MAX, UINT32_MAX, 65536},
      {0, 0, 0},                          // a = 0: the limit a -> 0+
      {1, 0, kSegmentArgumentLimitQ16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segment_argument_q16(c.d, c.a), c.g) << "d=" << c.d << " a=" << c.a;
  }
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  for (int i = 0; i < 20000; ++i) {
    // The random shift spreads d over all bit lengths; unshifted values would seldom be small. A
    // shift of 16 or more puts d below 65536, so both division paths are exercised.
    const uint32_t d = rng() >> (rng() % 32);
    const uint32_t a = 1u + (rng() >> (rng() % 32));
    // The reference divides in 64 bits for every d, which also checks that the 32-bit shortcut
    // gives the same quotient.
    const uint64_t exact = (uint64_t{d} << 16) / a;
    const uint64_t expected = exact < kSegmentArgumentLimitQ16 ? exact : kSegmentArgumentLimitQ16;
    ASSERT_EQ(segment_argument_q16(d, a), expected) << "d=" << d << " a=" << a;
  }
}

}  // namespace
}  // namespace voxlet
