// The blocked and vectorised routines of tensor_utils against plain loops
// written here: the int8 products over shapes that leave partial row groups,
// partial chunks and long rows (int32 overflow of a plain sum), the batched
// float dot products, and the quantizer against std::round.
#include "tensorflow/lite/kernels/internal/tensor_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace tflite {
namespace tensor_utils {
namespace {

// One case of the int8 product test. The matrix is rows x cols, row after row, and the batch
// vectors of cols values each lie back to back.
struct Shape {
  int rows;
  int cols;
  int batch;
  bool extreme;  // every value -128: the largest products
};

// out[b][r] += (float)(exact dot) * scale[b] (* per_channel[r]), with
// (dot - row_sum * offset[b]) when offsets are given.
std::vector<float> reference_product(const std::vector<int8_t>& m, const std::vector<int8_t>& v,
                                     const Shape& s, const std::vector<float>& scales,
                                     const std::vector<float>* per_channel,
                                     const std::vector<int32_t>* offsets,
                                     std::vector<float> out) {
  for (int b = 0; b < s.batch; ++b) {
    for (int r = 0; r < s.rows; ++r) {
      // Both sums are 64 bits wide so that the reference cannot wrap: the 140000-column case
      // reaches 140000 * 16384 = 2293760000, above the int32 limit of 2147483647.
      int64_t dot = 0;
      int64_t row_sum = 0;
      for (int c = 0; c < s.cols; ++c) {
        dot += int64_t{m[static_cast<size_t>(r) * s.cols + c]} *
               v[static_cast<size_t>(b) * s.cols + c];
        row_sum += m[static_cast<size_t>(r) * s.cols + c];
      }
      // Subtracting the offset from every vector value is the same as this one correction per row.
      // With m = {1, 2}, v = {3, 4} and offset 1, dot is 11 and row_sum is 3, so 8 remains, which
      // is 1 * 2 + 2 * 3.
      if (offsets != nullptr) dot -= row_sum * (*offsets)[b];
      float scale = scales[b];
      // The two scales are multiplied together before they meet the dot product. Another grouping
      // can round differently, and the callers compare bit for bit.
      if (per_channel != nullptr) scale *= (*per_channel)[r];
      out[static_cast<size_t>(b) * s.rows + r] += static_cast<float>(dot) * scale;
    }
  }
  return out;
}

TEST(TensorUtils, Int8ProductsEqualPlainSums) {
  const Shape shapes[] = {
      {1, 1, 1, false},    {3, 15, 2, false},  {4, 16, 1, false},   {5, 17, 3, false},
      {7, 40, 1, false},   {8, 33, 2, false},  {13, 1184, 1, false}, {6, 448, 2, true},
      {5, 140000, 1, true},  // 140000 * 128^2 > INT32_MAX: the int64 path
      {2, 65537, 1, false},
  };
  // One generator feeds all shapes in turn, so inserting or reordering a shape changes the random
  // data of those after it. The extreme shapes draw no matrix or vector bytes.
  std::mt19937 rng(18);
  // Draws int and narrows later, because the standard does not allow int8_t as the type of this
  // distribution.
  std::uniform_int_distribution<int> byte(-128, 127);
  std::uniform_real_distribution<float> unit(0.001f, 0.1f);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols << " batch " << s.batch);
    std::vector<int8_t> m(static_cast<size_t>(s.rows) * s.cols);
    std::vector<int8_t> v(static_cast<size_t>(s.batch) * s.cols);
    for (auto& x : m) x = static_cast<int8_t>(s.extreme ? -128 : byte(rng));
    for (auto& x : v) x = static_cast<int8_t>(s.extreme ? -128 : byte(rng));
    std::vector<float> scales(s.batch), per_channel(s.rows);
    std::vector<float> start(static_cast<size_t>(s.rows) * s.batch);
    std::vector<int32_t> offsets(s.batch);
    for (auto& x : scales) x = unit(rng);
    for (auto& x : per_channel) x = unit(rng);
    for (auto& x : offsets) x = byte(rng);
    // Non-zero starting values of both signs show whether the routine adds to the output or
    // overwrites it.
    for (auto& x : start) x = unit(rng) - 0.05f;

    std::vector<float> out = start;
    MatrixBatchVectorMultiplyAccumulate(m.data(), s.rows, s.cols, v.data(), scales.data(),
                                        s.batch, out.data());
    std::vector<float> want = reference_product(m, v, s, scales, nullptr, nullptr, start);
    // Compares bits, with no tolerance: the integer sum must be exact and the float steps rounded
    // as in the reference.
    EXPECT_EQ(0, memcmp(out.data(), want.data(), sizeof(float) * out.size()));

    out = start;
    std::vector<int32_t> row_sums(s.rows);
    // Asks the call to fill row_sums, which it must acknowledge by clearing the flag. The sums are
    // not compared directly; a wrong one shows in the output through a non-zero offset.
    bool compute_row_sums = true;
    MatrixBatchVectorMultiplyAccumulate(m.data(), s.rows, s.cols, v.data(), scales.data(),
                                        s.batch, out.data(), per_channel.data(), offsets.data(),
                                        nullptr, row_sums.data(), &compute_row_sums, nullptr);
    want = reference_product(m, v, s, scales, &per_channel, &offsets, start);
    EXPECT_FALSE(compute_row_sums);
    EXPECT_EQ(0, memcmp(out.data(), want.data(), sizeof(float) * out.size()));
  }
}

TEST(TensorUtils, BatchedFloatDotProductsSumInOrder) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-3.f, 3.f);
  // The counts fall on and off multiples of 4, and the sizes on and off multiples of 8, so
  // leftovers of one occur in both directions.
  for (int filters : {1, 3, 4, 5, 9}) {
    for (int size : {1, 8, 17, 32}) {
      std::vector<float> a(static_cast<size_t>(filters) * size), b(a.size());
      for (auto& x : a) x = value(rng);
      for (auto& x : b) x = value(rng);
      std::vector<float> got(filters);
      BatchVectorBatchVectorDotProduct(a.data(), b.data(), size, filters, got.data());
      for (int k = 0; k < filters; ++k) {
        float want = 0.f;
        for (int i = 0; i < size; ++i) {
          const float product = a[static_cast<size_t>(k) * size + i] * b[static_cast<size_t>(k) * size + i];
          // Adds strictly from left to right in one accumulator. Float addition is not
          // associative, so partial sums joined at the end could differ in the last bits and fail
          // the comparison below.
          want += product;
        }
        EXPECT_EQ(0, memcmp(&want, &got[k], sizeof(float))) << filters << " x " << size << " #" << k;
      }
    }
  }
}

// q = clamp(round(x * 127 / R), -127, 127) with std::round, NaN to 0.
int8_t reference_quantize(float x, float inv) {
  // std::round takes halves away from zero: 0.5 gives 1 and -1.5 gives -2.
  const float r = std::round(x * inv);
  // The limits are tested while r is still a float, since converting an out-of-range float to
  // int8_t is undefined. The code -128 is never produced.
  if (r >= 127.f) return 127;
  if (r <= -127.f) return -127;
  // A NaN fails both comparisons above and is the only value unequal to itself, so it ends here as
  // 0.
  return r == r ? static_cast<int8_t>(r) : 0;
}

TEST(TensorUtils, SymmetricQuantizationRoundsAsStdRound) {
  // Ties of every kind (x * 127 / 127 = k + 0.5 exactly), both signs, -0,
  // the extremes, and the neighbours of each tie.
  std::vector<float> values = {127.f, -127.f, -0.f, 0.f, 0.5f, -0.5f, 1.5f, -1.5f, 126.5f, -126.5f};
  // The ties run from -126.5 to 126.5, so their neighbours stay inside +-127 and the scale remains
  // exactly 1.
  for (int k = -127; k < 127; ++k) {
    const float tie = static_cast<float>(k) + 0.5f;
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 200.f));
    // The value just below 0.5 must give 0. Rounding by floor(x + 0.5) would give 1, because that
    // float sum already rounds up to 1.
    values.push_back(std::nextafter(tie, -200.f));
  }
  std::vector<int8_t> q(values.size());
  float lo, hi, scale;
  SymmetricQuantizeFloats(values.data(), static_cast<int>(values.size()), q.data(), &lo, &hi,
                          &scale);
  EXPECT_EQ(lo, -127.f);
  EXPECT_EQ(hi, 127.f);
  EXPECT_EQ(scale, 1.f);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(q[i], reference_quantize(values[i], 127.f / 127.f)) << values[i];
  }

  // A NaN among the values: the extremes and codes follow std::min_element,
  // std::max_element and the reference rounding.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN must not come first: no comparison with it is true, so as the first element it would
  // stay both minimum and maximum. Here the search starts from 0.25 and passes over it.
  const float with_nan[] = {0.25f, nan, -2.f, 3.f};
  int8_t qn[4];
  SymmetricQuantizeFloats(with_nan, 4, qn, &lo, &hi, &scale);
  EXPECT_EQ(lo, -2.f);
  EXPECT_EQ(hi, 3.f);
  // With 127 / 3 as the factor, 0.25 becomes 10.58 and gives 11, NaN gives 0, -2 becomes -84.67
  // and gives -85, and 3 gives 127.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(qn[i], reference_quantize(with_nan[i], 127.f / 3.f));
}

}  // namespace
}  // namespace tensor_utils
}  // namespace tflite
