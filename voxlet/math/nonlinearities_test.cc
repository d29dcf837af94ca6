/*
 * Checks the two softmax functions and the logistic against hand-worked integer outputs and
 * against double-precision formulas on random scores. Each call goes through run, which allocates
 * the outputs, detects a write just past their end and returns only the elements that belong to
 * the scores. The fixed-point edge cases also require out_float to equal out / b exactly, which
 * the float softmax does not promise. Random tests seed a local generator from test_seed and
 * attach replay_hint to failures, so the same inputs can be generated again from the seed.
 */
#include "voxlet/math/nonlinearities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "voxlet/math/testing/random_seed.h"

namespace voxlet {
namespace {

using OutputFunction = void (*)(const int32_t*, int32_t, uint32_t, uint32_t, uint16_t*, float*);

struct Outputs {
  std::vector<uint16_t> out;
  std::vector<float> out_float;
};

// Runs f with one sentinel slot past the end of both outputs and checks that
// it is left alone.
Outputs run(OutputFunction f, const std::vector<int32_t>& scores, uint32_t a, uint32_t b = 32768) {
  const int32_t count = static_cast<int32_t>(scores.size());
  // Neither sentinel can be a legitimate result here: 0xBEEF is 48879, above the 32767 that these
  // tests allow at most, and -7 is no probability. The extra slot also keeps both vectors
  // non-empty when there are no scores.
  Outputs o{std::vector<uint16_t>(scores.size() + 1, 0xBEEF),
            std::vector<float>(scores.size() + 1, -7.0f)};
  f(scores.data(), count, a, b, o.out.data(), o.out_float.data());
  // These are EXPECT checks because gtest's ASSERT macros return without a value and so cannot be
  // used in a function that returns Outputs.
  EXPECT_EQ(o.out.back(), 0xBEEF);
  EXPECT_EQ(o.out_float.back(), -7.0f);
  // The sentinels must go before returning, since callers compare the whole vector with an
  // expected one of scores.size() elements.
  o.out.pop_back();
  o.out_float.pop_back();
  return o;
}

// Exact float equality is sound because every uint16 value and every b up to 65536 is
// representable in a float, leaving one correctly rounded division on each side.
void expect_float_is_quantised(const Outputs& o, uint32_t b) {
  for (size_t i = 0; i < o.out.size(); ++i) {
    EXPECT_EQ(o.out_float[i], static_cast<float>(o.out[i]) / static_cast<float>(b)) << "i=" << i;
  }
}

// One table row: the inputs of a single call and the exact integers it must give. expected needs
// one entry per score, because the vectors are compared whole, length included.
struct OutputCase {
  const char* name;
  std::vector<int32_t> scores;
  uint32_t a;
  uint32_t b;
  std::vector<uint16_t> expected;
};

TEST(FixedSoftmaxTest, EdgeCases) {
  // In the 1.5a row, g is 98304 and the weights are 33554432 and 6491778. Their sum 40046210 /
  // 32768 floors to 1222, and dividing each weight by 1222 gives 27458 and 5312. These add up to
  // 32770, so the outputs need not sum to b. A lone score has 33554432 / 1024 = 32768, which the
  // cap lowers to 32767.
  const OutputCase cases[] = {
      {"two equal", {7, 7}, 100, 32768, {16384, 16384}},
      {"one score never reaches b", {-5}, 100, 32768, {32767}},
      {"ahead by 16a", {1600, 0}, 100, 32768, {32767, 0}},
      {"ahead by more than 16a", {0, INT32_MIN, INT32_MAX}, 1, 32768, {0, 0, 32767}},
      {"ahead by 1.5a", {150, 0}, 100, 32768, {27458, 5312}},
      {"extreme scores, unit scale", {INT32_MIN, INT32_MAX}, 1, 32768, {0, 32767}},
      {"a = 0: the largest scores share", {5, 5, -3}, 0, 32768, {16384, 16384, 0}},
      {"other b", {3, 3, 3, 3}, 10, 1000, {250, 250, 250, 250}},
      {"single with other b", {0}, 10, 1000, {999}},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outputs o = run(fixed_softmax, c.scores, c.a, c.b);
    EXPECT_EQ(o.out, c.expected);
    expect_float_is_quantised(o, c.b);
  }
}

// The assertions that matter are inside run: with no scores, the sentinel is the first element of
// each output, so writing even one element fails.
TEST(FixedSoftmaxTest, CountZeroWritesNothing) {
  const std::vector<int32_t> none;
  run(fixed_softmax, none, 100);
  run(fixed_sigmoid, none, 100);
  run(float_softmax, none, 100);
}

TEST(FixedSoftmaxTest, ManyOutputsDoNotWrapTheSum) {
  // 200 equal weights of 2^25 sum past 2^32; each share is 32768 / 200.
  const Outputs o = run(fixed_softmax, std::vector<int32_t>(200, 42), 100);
  // The sum 6710886400 / 32768 is 204800, and 33554432 / 204800 = 163.84 is truncated to 163.
  for (uint16_t v : o.out) ASSERT_EQ(v, 163);
  // 128 weights of 2^25 sum to exactly 2^32, whose low 32 bits are all zero, so this is the
  // smallest count of equal scores that a 32-bit sum cannot hold.
  const Outputs exact = run(fixed_softmax, std::vector<int32_t>(128, 0), 100);
  for (uint16_t v : exact.out) ASSERT_EQ(v, 256);
}

TEST(FixedSoftmaxTest, DependsOnlyOnScoreDifferences) {
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 2000; ++round) {
    const int count = 1 + static_cast<int>(rng() % 6);
    std::vector<int32_t> scores(count), shifted(count);
    // Scores and shift each stay within +-1000000, so the shifted scores stay within +-2000000 and
    // the addition cannot overflow int32.
    const int32_t shift = static_cast<int32_t>(rng() % 2000001) - 1000000;
    for (int i = 0; i < count; ++i) {
      scores[i] = static_cast<int32_t>(rng() % 2000001) - 1000000;
      shifted[i] = scores[i] + shift;
    }
    const uint32_t a = 1 + rng() % 100000;
    // Equality is exact, not approximate: a common shift leaves every max - score unchanged, and
    // the weights depend on nothing else but a.
    ASSERT_EQ(run(fixed_softmax, scores, a).out, run(fixed_softmax, shifted, a).out)
        << "round=" << round;
  }
}

TEST(FixedSoftmaxTest, ApproximatesTheExactSoftmax) {
  // The weights depart from e^(-x) by up to 0.03 of the largest weight, so for
  // a few outputs each probability is good to a few percent.
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 2000; ++round) {
    const int count = 1 + static_cast<int>(rng() % 4);
    const uint32_t a = 1 + rng() % 1000;
    std::vector<int32_t> scores(count);
    // Scores span -10a to 10a. The remainder is unsigned, so it is cast before a is subtracted in
    // signed arithmetic to reach the negative half.
    for (int32_t& s : scores) s = static_cast<int32_t>(rng() % (20 * a + 1)) - 10 * static_cast<int32_t>(a);
    const Outputs o = run(fixed_softmax, scores, a);
    double max_v = -1e300, z = 0;
    for (int32_t s : scores) max_v = std::fmax(max_v, static_cast<double>(s) / a);
    // Subtracting the maximum makes the largest term e^0 = 1, so z is at least 1 and the
    // exponentials cannot overflow.
    for (int32_t s : scores) z += std::exp(static_cast<double>(s) / a - max_v);
    for (int i = 0; i < count; ++i) {
      const double p = std::exp(static_cast<double>(scores[i]) / a - max_v) / z;
      ASSERT_NEAR(o.out[i] / 32768.0, p, 0.07) << "round=" << round << " i=" << i;
    }
  }
}

TEST(FixedSigmoidTest, EdgeCases) {
  // At one unit either side, the Q25 values 24530255 and 9024177 shifted right by 10 give 23955
  // and 8812, which sum to 32767 because both are floored. The cap is a fixed 32767 rather than b
  // - 1, so b = 16384 can reach 16384 itself, while b = 65536 stops at 32767.
  const OutputCase cases[] = {
      {"zero", {0}, 100, 32768, {16384}},
      {"16a and beyond", {1600, 5000, INT32_MAX}, 100, 32768, {32767, 32767, 32767}},
      {"8a lands in the flat row", {800}, 100, 32768, {32766}},
      {"-16a and beyond", {-1600, -5000, INT32_MIN}, 100, 32768, {0, 0, 0}},
      {"extremes, unit scale", {INT32_MIN, INT32_MAX}, 1, 32768, {0, 32767}},
      {"one unit either side", {100, -100}, 100, 32768, {23955, 8812}},
      {"a = 0: sign decides", {0, 3, -3}, 0, 32768, {16384, 32767, 0}},
      {"b = 16384 takes the product path", {0, 1600}, 100, 16384, {8192, 16384}},
      {"capped at 32767 whatever b", {1600}, 100, 65536, {32767}},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outputs o = run(fixed_sigmoid, c.scores, c.a, c.b);
    EXPECT_EQ(o.out, c.expected);
    expect_float_is_quantised(o, c.b);
  }
}

TEST(FixedSigmoidTest, ApproximatesTheLogistic) {
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  std::vector<int32_t> scores(1000);
  for (int round = 0; round < 20; ++round) {
    const uint32_t a = 1 + rng() % 5000;
    // The range of +-20a runs past the 16a points on both sides, so the saturated ends are tested
    // along with the curve.
    for (int32_t& s : scores) s = static_cast<int32_t>(rng() % (40 * a + 1)) - 20 * static_cast<int32_t>(a);
    const Outputs o = run(fixed_sigmoid, scores, a);
    for (size_t i = 0; i < scores.size(); ++i) {
      const double exact = 32768.0 / (1.0 + std::exp(-static_cast<double>(scores[i]) / a));
      // The tolerance is about 217 output units: 0.0066 of full scale for the segmented rows, plus
      // 1 for truncation to an integer. The reference is capped at 32767 like the output.
      ASSERT_NEAR(o.out[i], std::fmin(exact, 32767.0), 0.0066 * 32768 + 1)
          << "score=" << scores[i] << " a=" << a;
    }
  }
}

TEST(FloatSoftmaxTest, EdgeCases) {
  // Only the integer output is capped here: p is exactly 1.0 in out_float, while 32768 becomes
  // 32767 in out. That is why expect_float_is_quantised is not applied to this function.
  const Outputs single = run(float_softmax, {12345}, 100);
  EXPECT_EQ(single.out_float[0], 1.0f);
  EXPECT_EQ(single.out[0], 32767);

  const Outputs pair = run(float_softmax, {-50, -50}, 100);
  EXPECT_EQ(pair.out_float[0], 0.5f);
  EXPECT_EQ(pair.out, (std::vector<uint16_t>{16384, 16384}));

  // The scores lie about 2^32 apart, so the smaller one's exponential underflows to exactly 0 and
  // the larger one takes the whole sum.
  const Outputs extremes = run(float_softmax, {INT32_MIN, INT32_MAX}, 1);
  EXPECT_EQ(extremes.out_float, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(extremes.out, (std::vector<uint16_t>{0, 32767}));

  const Outputs zero_scale = run(float_softmax, {-3, -1, -1}, 0);  // the largest share
  EXPECT_EQ(zero_scale.out_float, (std::vector<float>{0.0f, 0.5f, 0.5f}));
  EXPECT_EQ(zero_scale.out, (std::vector<uint16_t>{0, 16384, 16384}));

  const Outputs other_b = run(float_softmax, {0}, 1, 1000);
  EXPECT_EQ(other_b.out[0], 999);
}

TEST(FloatSoftmaxTest, MatchesADoubleReference) {
  const uint32_t seed = testing::test_seed();
  SCOPED_TRACE(testing::replay_hint(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 2000; ++round) {
    const int count = 1 + static_cast<int>(rng() % 8);
    const uint32_t a = 1 + rng() % 1000;
    std::vector<int32_t> scores(count);
    for (int32_t& s : scores) s = static_cast<int32_t>(rng() % (40 * a + 1)) - 20 * static_cast<int32_t>(a);
    const Outputs o = run(float_softmax, scores, a);
    double max_v = -1e300, z = 0;
    for (int32_t s : scores) max_v = std::fmax(max_v, static_cast<double>(s) / a);
    for (int32_t s : scores) z += std::exp(static_cast<double>(s) / a - max_v);
    for (int i = 0; i < count; ++i) {
      const double p = std::exp(static_cast<double>(scores[i]) / a - max_v) / z;
      ASSERT_NEAR(o.out_float[i], p, 1e-5) << "round=" << round << " i=" << i;
      ASSERT_LE(o.out[i], 32767);
      // A zero tolerance demands equality. Multiplying a float by 32768 only changes its exponent,
      // so the floor can be recomputed from out_float without rounding error.
      ASSERT_NEAR(o.out[i], std::fmin(std::floor(o.out_float[i] * 32768.0f), 32767.0), 0.0);
    }
  }
}

}  // namespace
}  // namespace voxlet
