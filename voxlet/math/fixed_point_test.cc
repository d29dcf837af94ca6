/*
 * Checks the fixed-point helpers in two ways: random inputs compared with a reference computed in
 * wider or floating-point arithmetic, and hand-picked values at the edges of the types. The
 * randomized tests draw operands through random_i32, and the wrap-around test reduces exact 64-bit
 * results with wrap32. The tests share no state, since each randomized one seeds its own
 * generator. The death tests exist only in VOXLET_FIXED_DEBUG builds, where a failed range check
 * aborts.
 */
#include "voxlet/math/fixed_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "voxlet/math/testing/random_seed.h"

namespace voxlet {
namespace {

// Reference for wrap-around: the exact value reduced modulo 2^32 into int32.
int32_t wrap32(int64_t v) {
  // The low 32 bits are taken unsigned, then 2^32 is subtracted when bit 31 is set, so 2^31
  // becomes INT32_MIN and no out-of-range cast is needed.
  uint64_t low = static_cast<uint64_t>(v) & 0xFFFFFFFFull;
  return low >= 0x80000000ull ? static_cast<int32_t>(static_cast<int64_t>(low) - (int64_t{1} << 32))
                              : static_cast<int32_t>(low);
}

int32_t random_i32(std::mt19937& rng) {
  // Mix full-range values with small ones, which exercise the edges less often.
  const uint32_t bits = rng();
  // About a quarter of the draws are shifted right by 0 to 31 bits, which spreads them over all
  // magnitudes; a shift of at least 1 also makes the value non-negative.
  const uint32_t v = rng() % 4 == 0 ? bits >> (rng() % 32) : bits;
  return static_cast<int32_t>(v);
}

TEST(FixedPointTest, WrappingArithmeticMatchesExactValueModulo2To32) {
  const uint32_t seed = testing::test_seed();
  // Attaches the hint to any failure below, so the generator must be seeded from this same seed
  // for a replay to draw the same operands.
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  for (int i = 0; i < 100000; ++i) {
    const int32_t a = random_i32(rng), b = random_i32(rng);
    ASSERT_EQ(wrapping_add_i32(a, b), wrap32(int64_t{a} + b)) << a << " + " << b;
    ASSERT_EQ(wrapping_sub_i32(a, b), wrap32(int64_t{a} - b)) << a << " - " << b;
    ASSERT_EQ(wrapping_mul_i32(a, b), wrap32(int64_t{a} * b)) << a << " * " << b;
    // Widening before negating keeps the reference defined for INT32_MIN, whose negation does not
    // fit in 32 bits.
    ASSERT_EQ(wrapping_neg_i32(a), wrap32(-int64_t{a})) << "-" << a;
    // Multiplying by 65536 moves the low 16 bits to the top, and the arithmetic shift brings them
    // back sign-extended: 40000 gives -1673527296, then -25536.
    ASSERT_EQ(wrap_i16(a), static_cast<int16_t>(wrap32(int64_t{a} * 65536) >> 16)) << a;
  }
  EXPECT_EQ(wrapping_add_i32(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(wrapping_mul_i32(8339713, 511), -33373953);  // 4261593343 - 2^32
  // The inner product has already wrapped to -33373953, so the exact difference is 2168340482,
  // which wraps again by 2^32.
  EXPECT_EQ(wrapping_sub_i32(2134966529, wrapping_mul_i32(8339713, 511)), -2126626814);
  EXPECT_EQ(wrapping_neg_i32(INT32_MIN), INT32_MIN);
  EXPECT_EQ(wrapping_mul_i64(INT64_MAX, 2), -2);
  EXPECT_EQ(wrap_i16(40000), 40000 - 65536);
  EXPECT_EQ(wrap_u16(0x12345u), 0x2345u);
}

TEST(FixedPointTest, ArithmeticShiftsAreFloorDivisions) {
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  for (int i = 0; i < 100000; ++i) {
    const int32_t v = random_i32(rng);
    const int shift = static_cast<int>(rng() % 32);
    // An int32 fits a double exactly and dividing by a power of two loses no bits, so the results
    // can be compared for equality.
    const double exact = std::floor(static_cast<double>(v) / std::ldexp(1.0, shift));
    ASSERT_EQ(asr_i32(v, shift), exact) << v << " >> " << shift;
    ASSERT_EQ(div_pow2_floor_i32(v, shift), exact);
    // Scaling by 2^20 and shifting 20 further leaves the quotient unchanged, but takes the 64-bit
    // helper to shift counts of up to 51.
    ASSERT_EQ(asr_i64(int64_t{v} * (int64_t{1} << 20), shift + 20), exact);
    // The truncating helper divides by int32_t{1} << shift, and 2^31 is not a positive int32, so
    // its range ends at 30.
    if (shift < 31) {
      ASSERT_EQ(div_pow2_toward_zero_i32(v, shift), std::trunc(v / std::ldexp(1.0, shift)));
    }
    // round_shr_i32 adds 2^(shift-1) first. Below 1e9 in magnitude, even the largest addend, 2^30,
    // gives at most about 2.07e9, which still fits an int32.
    if (shift >= 1 && std::fabs(static_cast<double>(v)) < 1e9) {
      ASSERT_EQ(round_shr_i32(v, shift), std::floor(v / std::ldexp(1.0, shift) + 0.5));
    }
  }
  EXPECT_EQ(asr_i32(-1, 31), -1);
  EXPECT_EQ(asr_i32(-7, 1), -4);  // toward minus infinity, not toward zero
  EXPECT_EQ(div_pow2_toward_zero_i32(-7, 1), -3);
  EXPECT_EQ(asr_i32_or_sign(-5, 32), -1);
  EXPECT_EQ(asr_i32_or_sign(5, 40), 0);
  EXPECT_EQ(asr_i32_or_sign(-5, 1), -3);
  EXPECT_EQ(round_shr_i32(16383, 15), 0);
  // 16384 is exactly half of 2^15: adding 16384 gives 32768, which shifts to 1, while 16383
  // reaches only 32767 and gives 0.
  EXPECT_EQ(round_shr_i32(16384, 15), 1);
  EXPECT_EQ(round_shr_i32(-16384, 15), 0);  // half rounds up
}

TEST(FixedPointTest, WideShiftsYieldZero) {
  for (unsigned shift : {32u, 33u, 63u, 64u, 1000u}) {
    EXPECT_EQ(shl_u32_or_zero(0xFFFFFFFFu, shift), 0u) << shift;
    EXPECT_EQ(shr_u32_or_zero(0xFFFFFFFFu, shift), 0u) << shift;
    EXPECT_EQ(wrapping_shl_i32(-1, shift), 0) << shift;
  }
  for (unsigned shift : {64u, 65u, 1000u}) {
    EXPECT_EQ(shl_u64_or_zero(~uint64_t{0}, shift), 0u) << shift;
    EXPECT_EQ(shr_u64_or_zero(~uint64_t{0}, shift), 0u) << shift;
  }
  EXPECT_EQ(shl_u32_or_zero(3u, 31), 0x80000000u);
  EXPECT_EQ(shr_u32_or_zero(0x80000000u, 31), 1u);
  EXPECT_EQ(shl_u64_or_zero(1u, 63), uint64_t{1} << 63);
  EXPECT_EQ(wrapping_shl_i32(1, 31), INT32_MIN);
  EXPECT_EQ(wrapping_shl_i32(-3, 30), 1 << 30);  // only the low two bits (01) survive
  EXPECT_EQ(wrapping_shl_i32(-1, 4), -16);
}

TEST(FixedPointTest, BitLengths) {
  EXPECT_EQ(bit_length_u32(0), 0);
  EXPECT_EQ(bit_length_u32(1), 1);
  EXPECT_EQ(bit_length_u32(255), 8);
  EXPECT_EQ(bit_length_u32(256), 9);
  EXPECT_EQ(bit_length_u32(UINT32_MAX), 32);
  EXPECT_EQ(bit_length_u64(0), 0);
  EXPECT_EQ(bit_length_u64(uint64_t{1} << 40), 41);
  EXPECT_EQ(bit_length_u64(UINT64_MAX), 64);
  EXPECT_EQ(count_leading_zeros_u32(0), 32);
  EXPECT_EQ(count_leading_zeros_u64(0), 64);
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(bit_length_u32(1u << k), k + 1);
    // 2^(k+1) - 1 is the largest value of length k + 1, as 2^k is the smallest. At k = 31 the
    // unsigned shift drops to 0 and subtracting 1 gives UINT32_MAX, of length 32.
    EXPECT_EQ(bit_length_u32((2u << k) - 1), k + 1);
  }
}

TEST(FixedPointTest, SaturationClampsAndNarrowingKeepsValues) {
  struct Case {
    int32_t v;
    int16_t i16;
    int16_t symmetric;
    int8_t i8;
  };
  // -129 is one below the int8 range, so only the last column clamps; -32768 separates plain from
  // symmetric 16-bit saturation.
  const Case cases[] = {
      {0, 0, 0, 0},
      {-129, -129, -129, -128},
      {127, 127, 127, 127},
      {40000, 32767, 32767, 127},
      {-40000, -32768, -32767, -128},
      {-32768, -32768, -32767, -128},
      {INT32_MIN, -32768, -32767, -128},
      {INT32_MAX, 32767, 32767, 127},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturate_i16(c.v), c.i16) << c.v;
    EXPECT_EQ(saturate_symmetric_i16(c.v), c.symmetric) << c.v;
    EXPECT_EQ(saturate_i8(c.v), c.i8) << c.v;
  }
  EXPECT_EQ(saturate_i32(int64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(saturate_i32(-(int64_t{1} << 40)), INT32_MIN);
  EXPECT_EQ(saturate_u16(70000u), 65535u);
  EXPECT_EQ(saturate_u16(65535u), 65535u);
  EXPECT_EQ(saturate_u32(uint64_t{1} << 33), UINT32_MAX);
  EXPECT_EQ(min_u32(3u, 2u), 2u);
  EXPECT_EQ(narrow_i16(-32768), -32768);
  EXPECT_EQ(narrow_u16(65535u), 65535u);
  EXPECT_EQ(narrow_i8(-128), -128);
  EXPECT_EQ(narrow_i32(int64_t{INT32_MIN}), INT32_MIN);
  EXPECT_EQ(narrow_u32(UINT32_MAX), UINT32_MAX);
  // From here on, results lie at or near the limits without crossing them, so debug range checks
  // must accept them too; 65535 * 65537, for instance, is exactly 2^32 - 1.
  EXPECT_EQ(add_i32(2000000000, 147483647), INT32_MAX);
  EXPECT_EQ(mul_i32(-46341, 46340), -2147441940);
  EXPECT_EQ(mul_u32(65535u, 65537u), UINT32_MAX);
  EXPECT_EQ(mul_i32_to_i64(INT32_MIN, INT32_MIN), int64_t{1} << 62);
  EXPECT_EQ(mul_u32_to_u64(UINT32_MAX, UINT32_MAX), 0xFFFFFFFE00000001ull);
}

TEST(FixedPointTest, FloatTruncationSaturatesInsteadOfOverflowing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float v;
    int32_t i32;
    uint32_t u32;
  };
  // 3e9 lies between the signed and unsigned maxima, so only the signed conversion saturates; 5e9
  // exceeds both.
  const Case cases[] = {
      {0.0f, 0, 0u},           {0.99f, 0, 0u},          {-0.99f, 0, 0u},
      {-1.5f, -1, 0u},         {32768.0f, 32768, 32768u}, {3e9f, INT32_MAX, 3000000000u},
      {5e9f, INT32_MAX, UINT32_MAX}, {-3e9f, INT32_MIN, 0u}, {inf, INT32_MAX, UINT32_MAX},
      {-inf, INT32_MIN, 0u},   {nan, 0, 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trunc_float_to_i32_saturating(c.v), c.i32) << c.v;
    EXPECT_EQ(trunc_float_to_u32_saturating(c.v), c.u32) << c.v;
  }
}

TEST(FixedPointTest, QConstRoundsToNearest) {
  EXPECT_EQ(q_const(0.95, 15), 31130);
  // The scaled value -1.0 is moved away from zero to -1.5 before the cast truncates it to -1;
  // adding 0.5 instead would give 0.
  EXPECT_EQ(q_const(-0.5, 1), -1);
  EXPECT_EQ(q_const(1.0, 25), 1 << 25);
}

#if defined(VOXLET_FIXED_DEBUG)
// Other builds expand the check to nothing and would not abort. GoogleTest runs suites whose names
// end in DeathTest before the others.
TEST(FixedPointDeathTest, DebugBuildsCheckRanges) {
  EXPECT_DEATH(narrow_i16(40000), "fixed-point range check failed: narrow_i16");
  EXPECT_DEATH(add_i32(INT32_MAX, 1), "fixed-point range check failed: add_i32");
  EXPECT_DEATH(mul_u32(65536u, 65536u), "fixed-point range check failed: mul_u32");
  EXPECT_DEATH(asr_i32(1, 32), "fixed-point range check failed: asr_i32");
}
#endif

}  // namespace
}  // namespace voxlet
