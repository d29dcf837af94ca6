/*
 * Plain loops over float and int8 arrays that do the arithmetic of neural-network kernels:
 * quantization, matrix products, element-wise operations, normalization and activations. On the
 * hybrid path, SymmetricQuantizeFloats turns floats into int8 values plus a scale; the int8 matrix
 * product takes both, sums in integers and returns to float only when it adds to the result.
 * Routines named Accumulate add to what the output already holds, so the caller must initialise it
 * first. The functions allocate nothing and keep no state of their own; the one thing carried
 * between calls is the caller's row_sums buffer with its compute_row_sums flag.
 */
#include "tensorflow/lite/kernels/internal/tensor_utils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tflite {
namespace tensor_utils {

// Finds the value range first, then scales and rounds each value in a second pass. The caller
// multiplies a quantized value by *scaling_factor to get back an approximation of the float.
void SymmetricQuantizeFloats(const float* values, int size, int8_t* quantized_values,
                             float* min_value, float* max_value, float* scaling_factor) {
  // One pass with std::min_element's and std::max_element's comparisons, so
  // NaNs pick the same extremes.
  float lo = 0.f;
  float hi = 0.f;
  // With no values the range stays 0..0, so the zero-range branch below handles empty input
  // without reading values[0].
  if (size > 0) {
    lo = values[0];
    hi = values[0];
    for (int i = 1; i < size; ++i) {
      lo = values[i] < lo ? values[i] : lo;
      hi = hi < values[i] ? values[i] : hi;
    }
  }
  *min_value = lo;
  *max_value = hi;
  const float range = std::max(std::fabs(lo), std::fabs(hi));
  // A zero range would make 127 / range infinite, and 0 times infinity is NaN. Reporting scale 1
  // instead of 0 leaves callers a usable factor for the all-zero output.
  if (range == 0.f) {
    if (size > 0) memset(quantized_values, 0, static_cast<size_t>(size));
    *scaling_factor = 1.f;
    return;
  }
  *scaling_factor = range / 127.f;
  // For {-2, 0.5, 1} the range is 2 and the inverse 63.5, giving scaled values -127, 31.75 and
  // 63.5, stored as -127, 32 and 64. The reported scale is 2 / 127, about 0.01575, so 32 reads
  // back as about 0.504.
  const float scaling_factor_inv = 127.f / range;
  for (int i = 0; i < size; ++i) {
    // |values[i] * inv| <= 127 up to rounding; the clamp keeps -128 out. A
    // NaN (only from a NaN or infinite input) quantizes to 0. Inside
    // (-127, 127) the value is rounded half away from zero, as std::round
    // does: scaled - trunc(scaled) is exact there.
    const float scaled = values[i] * scaling_factor_inv;
    int q = 0;
    // Both limits are tested before the cast to int, because converting an out-of-range float to
    // int is undefined behaviour.
    if (scaled >= 127.f) {
      q = 127;
    } else if (scaled <= -127.f) {
      // Stopping at -127 keeps the range symmetric, so negating a quantized value still fits in
      // int8.
      q = -127;
    } else if (scaled == scaled) {
      // The cast drops the fraction towards zero, so the remainder has the sign of the value: -2.5
      // gives q = -2 and fraction -0.5, and the step below moves it to -3.
      q = static_cast<int>(scaled);
      const float fraction = scaled - static_cast<float>(q);
      if (fraction >= 0.5f) {
        ++q;
      } else if (fraction <= -0.5f) {
        --q;
      }
    }
    quantized_values[i] = static_cast<int8_t>(q);
  }
}

void SymmetricQuantizeFloats(const float* values, int size, int8_t* quantized_values,
                             float* scaling_factor) {
  float lo, hi;
  SymmetricQuantizeFloats(values, size, quantized_values, &lo, &hi, scaling_factor);
}

// Each row's sum is built in a local and added to the output once, so earlier contents of result
// enter only in that last addition. Batch b reads m_cols values and writes m_rows values at its
// own offset.
void MatrixBatchVectorMultiplyAccumulate(const float* matrix, int m_rows, int m_cols,
                                         const float* vector, int n_batch, float* result) {
  for (int b = 0; b < n_batch; ++b) {
    const float* v = vector + static_cast<size_t>(b) * m_cols;
    float* out = result + static_cast<size_t>(b) * m_rows;
    for (int r = 0; r < m_rows; ++r) {
      // The index is widened to size_t before multiplying: 50000 rows of 50000 columns give
      // offsets near 2.5 billion, beyond a 32-bit int.
      const float* row = matrix + static_cast<size_t>(r) * m_cols;
      float dot = 0.f;
      for (int c = 0; c < m_cols; ++c) dot += row[c] * v[c];
      out[r] += dot;
    }
  }
}

namespace {

// Exact dot products of int8 rows with an int8 vector. Each product is at
// most 2^14 in magnitude ((-128)^2), so an int32 sum of up to 2^17 of them is
// exact (the case of every real layer, and what TensorFlow Lite computes);
// longer rows are summed in blocks of 2^16 into int64. The sums run over
// chunks of kDotChunk values in loops of that fixed length, which the
// compiler's vectoriser turns into SIMD multiply-adds at -O2 (SSE2 pmaddwd;
// NEON vmull.s8 with widening adds), then over the rest one by one. Integer
// sums do not depend on their order.
constexpr int kDotBlock = 1 << 16;
constexpr int kDotChunk = 16;

// The caller must keep n small enough for an int32 sum. DotInt8 and ForEachRowDot pass at most
// kDotBlock values, which bounds the sum by 2^16 * 2^14 = 2^30.
int32_t DotInt8Block(const int8_t* row, const int8_t* v, int n) {
  int32_t dot = 0;
  int c = 0;
  // With n = 40 this loop covers indexes 0 to 31 in two chunks, and the next one handles the last
  // 8.
  for (; c + kDotChunk <= n; c += kDotChunk) {
    for (int k = 0; k < kDotChunk; ++k) dot += int32_t{row[c + k]} * int32_t{v[c + k]};
  }
  for (; c < n; ++c) dot += int32_t{row[c]} * int32_t{v[c]};
  return dot;
}

// Four rows `stride` bytes apart against the same vector: the vector is read
// once for all four.
void DotInt8Block4(const int8_t* row, size_t stride, const int8_t* v, int n, int32_t dot[4]) {
  // The four rows must be contiguous at this stride, and n must respect the same int32 limit as in
  // DotInt8Block, since each row has its own int32 sum.
  const int8_t* row1 = row + stride;
  const int8_t* row2 = row1 + stride;
  const int8_t* row3 = row2 + stride;
  int32_t dot0 = 0, dot1 = 0, dot2 = 0, dot3 = 0;
  int c = 0;
  for (; c + kDotChunk <= n; c += kDotChunk) {
    for (int k = 0; k < kDotChunk; ++k) {
      const int32_t x = v[c + k];
      dot0 += int32_t{row[c + k]} * x;
      dot1 += int32_t{row1[c + k]} * x;
      dot2 += int32_t{row2[c + k]} * x;
      dot3 += int32_t{row3[c + k]} * x;
    }
  }
  for (; c < n; ++c) {
    const int32_t x = v[c];
    dot0 += int32_t{row[c]} * x;
    dot1 += int32_t{row1[c]} * x;
    dot2 += int32_t{row2[c]} * x;
    dot3 += int32_t{row3[c]} * x;
  }
  dot[0] = dot0;
  dot[1] = dot1;
  dot[2] = dot2;
  dot[3] = dot3;
}

// Short rows take the direct int32 path. For n = 70000 the loop adds a block of 65536 values and
// one of 4464, each exact in int32, into the int64 total.
int64_t DotInt8(const int8_t* row, const int8_t* v, int n) {
  if (n <= kDotBlock) return DotInt8Block(row, v, n);
  int64_t dot = 0;
  for (int start = 0; start < n; start += kDotBlock) {
    dot += DotInt8Block(row + start, v + start, n - start > kDotBlock ? kDotBlock : n - start);
  }
  return dot;
}

// dot[r] = row r of `matrix` (m_rows x m_cols) times `v`, for every row.
// Four rows at a time while they last and the rows fit one block.
template <typename Sink>
void ForEachRowDot(const int8_t* matrix, int m_rows, int m_cols, const int8_t* v, Sink sink) {
  const size_t stride = static_cast<size_t>(m_cols);
  int r = 0;
  // The four-row routine has no int64 fallback, so longer rows skip it and go one by one through
  // DotInt8. With 10 short rows, rows 0 to 7 are done in two groups and rows 8 and 9 by the final
  // loop.
  if (m_cols <= kDotBlock) {
    for (; r + 4 <= m_rows; r += 4) {
      int32_t dot[4];
      DotInt8Block4(matrix + static_cast<size_t>(r) * stride, stride, v, m_cols, dot);
      // The sink gets each row index once, in ascending order, with the dot widened to int64 so
      // that both paths deliver the same type.
      for (int k = 0; k < 4; ++k) sink(r + k, int64_t{dot[k]});
    }
  }
  for (; r < m_rows; ++r) sink(r, DotInt8(matrix + static_cast<size_t>(r) * stride, v, m_cols));
}

}  // namespace

// The lambda runs once per row and does the only float work: a dot of 300 with scale 0.5 adds 150
// to that row's output.
void MatrixBatchVectorMultiplyAccumulate(const int8_t* matrix, int m_rows, int m_cols,
                                         const int8_t* vectors, const float* scaling_factors,
                                         int n_batch, float* result) {
  for (int b = 0; b < n_batch; ++b) {
    const int8_t* v = vectors + static_cast<size_t>(b) * m_cols;
    const float scale = scaling_factors[b];
    float* out = result + static_cast<size_t>(b) * m_rows;
    ForEachRowDot(matrix, m_rows, m_cols, v, [out, scale](int r, int64_t dot) {
      out[r] += static_cast<float>(dot) * scale;
    });
  }
}

// Extends the plain int8 product with a zero-point correction and per-row scales. Since sum(row *
// (v - offset)) equals dot - sum(row) * offset, the vector can stay int8 and the correction needs
// only one sum per row.
void MatrixBatchVectorMultiplyAccumulate(const int8_t* matrix, int m_rows, int m_cols,
                                         const int8_t* vectors, const float* scaling_factors,
                                         int n_batch, float* result,
                                         const float* per_channel_scale,
                                         const int32_t* input_offset, int32_t* /*scratch*/,
                                         int32_t* row_sums, bool* compute_row_sums,
                                         TfLiteContext* /*context*/) {
  // Without either option the formula reduces to the simpler overload, and row_sums and its flag
  // are left untouched.
  if (input_offset == nullptr && per_channel_scale == nullptr) {
    MatrixBatchVectorMultiplyAccumulate(matrix, m_rows, m_cols, vectors, scaling_factors,
                                        n_batch, result);
    return;
  }
  // Row sums depend only on the matrix, so they can be kept between calls. A null flag recomputes
  // them each time; with a flag, the caller must set it to true again after changing the matrix,
  // or stale sums are used.
  if (input_offset != nullptr && row_sums != nullptr &&
      (compute_row_sums == nullptr || *compute_row_sums)) {
    for (int r = 0; r < m_rows; ++r) {
      int64_t sum = 0;
      const int8_t* row = matrix + static_cast<size_t>(r) * m_cols;
      for (int c = 0; c < m_cols; ++c) sum += row[c];
      row_sums[r] = static_cast<int32_t>(sum);
    }
    if (compute_row_sums != nullptr) *compute_row_sums = false;
  }
  for (int b = 0; b < n_batch; ++b) {
    const int8_t* v = vectors + static_cast<size_t>(b) * m_cols;
    float* out = result + static_cast<size_t>(b) * m_rows;
    const bool offset = input_offset != nullptr && row_sums != nullptr;
    const int32_t offset_b = offset ? input_offset[b] : 0;
    const float scale_b = scaling_factors[b];
    ForEachRowDot(matrix, m_rows, m_cols, v, [&](int r, int64_t dot) {
      // The correction is made in int64 before the float conversion, so it stays exact. Row {1, 2}
      // with vector {5, 7} and offset 3 gives 19 - 3 * 3 = 10, the same as 1 * 2 + 2 * 4.
      if (offset) dot -= static_cast<int64_t>(row_sums[r]) * offset_b;
      float scale = scale_b;
      if (per_channel_scale != nullptr) scale *= per_channel_scale[r];
      out[r] += static_cast<float>(dot) * scale;
    });
  }
}

// Returns 0 for an empty vector.
float VectorVectorDotProduct(const float* vector1, const float* vector2, int v_size) {
  float dot = 0.f;
  for (int i = 0; i < v_size; ++i) dot += vector1[i] * vector2[i];
  return dot;
}

void BatchVectorBatchVectorDotProduct(const float* vector1, const float* vector2, int v_size,
                                      int n_batch, float* result) {
  // Four dot products side by side: four independent chains of adds instead
  // of one, each still summed from 0 in index order.
  const size_t n = static_cast<size_t>(v_size);
  int k = 0;
  // With n_batch = 6, pairs 0 to 3 go through this loop and pairs 4 and 5 through
  // VectorVectorDotProduct. The results are assigned, not accumulated.
  for (; k + 4 <= n_batch; k += 4) {
    const float* a = vector1 + static_cast<size_t>(k) * n;
    const float* b = vector2 + static_cast<size_t>(k) * n;
    float dot0 = 0.f, dot1 = 0.f, dot2 = 0.f, dot3 = 0.f;
    for (size_t i = 0; i < n; ++i) {
      dot0 += a[i] * b[i];
      dot1 += a[n + i] * b[n + i];
      dot2 += a[2 * n + i] * b[2 * n + i];
      dot3 += a[3 * n + i] * b[3 * n + i];
    }
    result[k] = dot0;
    result[k + 1] = dot1;
    result[k + 2] = dot2;
    result[k + 3] = dot3;
  }
  for (; k < n_batch; ++k) {
    result[k] = VectorVectorDotProduct(vector1 + static_cast<size_t>(k) * n,
                                       vector2 + static_cast<size_t>(k) * n, v_size);
  }
}

// Sums consecutive groups: {1, 2, 3, 4, 5, 6} with output_size 2 and reduction_size 3 gives {6,
// 15}. The input must hold output_size * reduction_size values.
void ReductionSumVector(const float* input_vector, float* output_vector, int output_size,
                        int reduction_size) {
  for (int o = 0; o < output_size; ++o) {
    const float* in = input_vector + static_cast<size_t>(o) * reduction_size;
    float sum = 0.f;
    for (int j = 0; j < reduction_size; ++j) sum += in[j];
    output_vector[o] = sum;
  }
}

// Adds the same vector, such as a bias, to each batch row in place.
void VectorBatchVectorAdd(const float* vector, int v_size, int n_batch, float* batch_vector) {
  for (int b = 0; b < n_batch; ++b) {
    float* y = batch_vector + static_cast<size_t>(b) * v_size;
    for (int i = 0; i < v_size; ++i) y[i] += vector[i];
  }
}

void VectorBatchVectorAssign(const float* vector, int v_size, int n_batch, float* batch_vector) {
  for (int b = 0; b < n_batch; ++b) {
    // memcpy requires that the source vector does not overlap the batch rows being written.
    memcpy(batch_vector + static_cast<size_t>(b) * v_size, vector,
           sizeof(float) * static_cast<size_t>(v_size));
  }
}

// Each element is read before its own slot is written, so result may be the same buffer as
// batch_vector.
void VectorBatchVectorCwiseProduct(const float* vector, int v_size, const float* batch_vector,
                                   int n_batch, float* result) {
  for (int b = 0; b < n_batch; ++b) {
    const size_t base = static_cast<size_t>(b) * v_size;
    for (int i = 0; i < v_size; ++i) result[base + i] = vector[i] * batch_vector[base + i];
  }
}

void VectorBatchVectorCwiseProductAccumulate(const float* vector, int v_size,
                                             const float* batch_vector, int n_batch,
                                             float* result) {
  for (int b = 0; b < n_batch; ++b) {
    const size_t base = static_cast<size_t>(b) * v_size;
    for (int i = 0; i < v_size; ++i) result[base + i] += vector[i] * batch_vector[base + i];
  }
}

void VectorVectorCwiseProduct(const float* vector1, const float* vector2, int v_size,
                              float* result) {
  for (int i = 0; i < v_size; ++i) result[i] = vector1[i] * vector2[i];
}

void VectorVectorCwiseProductAccumulate(const float* vector1, const float* vector2, int v_size,
                                        float* result) {
  for (int i = 0; i < v_size; ++i) result[i] += vector1[i] * vector2[i];
}

void Sub1Vector(const float* vector, int v_size, float* result) {
  for (int i = 0; i < v_size; ++i) result[i] = 1.0f - vector[i];
}

// The bound must not be negative. A bound of 0 turns every value into 0, so a caller for whom 0
// means no clipping has to skip the call.
void CwiseClipping(float* vector, int v_size, float clipping_value) {
  for (int i = 0; i < v_size; ++i) {
    // The argument order decides what happens to NaN: std::min returns its first argument when the
    // comparison is false, so a NaN becomes +clipping_value.
    vector[i] = std::max(std::min(clipping_value, vector[i]), -clipping_value);
  }
}

void ZeroVector(float* vector, int v_size) {
  for (int i = 0; i < v_size; ++i) vector[i] = 0.f;
}

// Stops at the first nonzero value. An empty vector counts as zero, while a NaN counts as nonzero
// because it compares unequal to 0.
bool IsZeroVector(const float* vector, int v_size) {
  for (int i = 0; i < v_size; ++i) {
    if (vector[i] != 0.0f) return false;
  }
  return true;
}

bool IsZeroVector(const int8_t* vector, int v_size) {
  for (int i = 0; i < v_size; ++i) {
    if (vector[i] != 0) return false;
  }
  return true;
}

// Gathers both sums of a row before writing any of it, so output may be the same buffer as input.
// Row {1, 3} has mean 2 and variance 10 / 2 - 4 = 1, and becomes about {-1, 1}.
void MeanStddevNormalization(const float* input_vector, float* output_vector, int v_size,
                             int n_batch) {
  for (int b = 0; b < n_batch; ++b) {
    const float* x = input_vector + static_cast<size_t>(b) * v_size;
    float* y = output_vector + static_cast<size_t>(b) * v_size;
    float sum = 0.f;
    float sum_sq = 0.f;
    for (int i = 0; i < v_size; ++i) {
      sum += x[i];
      sum_sq += x[i] * x[i];
    }
    const float mean = v_size > 0 ? sum / static_cast<float>(v_size) : 0.f;
    float variance = v_size > 0 ? sum_sq / static_cast<float>(v_size) - mean * mean : 0.f;
    if (variance < 0.f) variance = 0.f;  // rounding of nearly constant rows
    // The small constant keeps the divisor above zero for constant rows; at variance 0 the factor
    // is about 10000 rather than infinite.
    const float stddev_inv = 1.0f / std::sqrt(variance + 1e-8f);
    for (int i = 0; i < v_size; ++i) y[i] = (x[i] - mean) * stddev_inv;
  }
}

void VectorScalarMultiply(const int8_t* vector, int v_size, float scale, float* result) {
  for (int i = 0; i < v_size; ++i) result[i] = scale * static_cast<float>(vector[i]);
}

// std::max keeps its first argument when the comparison fails, so NaN becomes 0 here and in the
// Relu6 form, and -1 in the Relu1 form.
void ApplyReluToVector(const float* vector, int v_size, float* result) {
  for (int i = 0; i < v_size; ++i) result[i] = std::max(0.0f, vector[i]);
}

void ApplyRelu1ToVector(const float* vector, int v_size, float* result) {
  for (int i = 0; i < v_size; ++i) result[i] = std::max(-1.0f, std::min(vector[i], 1.0f));
}

void ApplyRelu6ToVector(const float* vector, int v_size, float* result) {
  for (int i = 0; i < v_size; ++i) result[i] = std::max(0.0f, std::min(vector[i], 6.0f));
}

void ApplyTanhToVector(const float* vector, int v_size, float* result) {
  for (int i = 0; i < v_size; ++i) result[i] = std::tanh(vector[i]);
}

// Tests the sign bit rather than comparing with 0, so -0.0 gives 1 although it is not less than
// zero.
void ApplySignbitToVector(const float* vector, int v_size, float* result) {
  for (int i = 0; i < v_size; ++i) result[i] = std::signbit(vector[i]) ? 1.0f : 0.0f;
}

// For strongly negative inputs such as -100, exp overflows to infinity in float and the quotient
// becomes 0, the correct limit.
void ApplySigmoidToVector(const float* vector, int v_size, float* result) {
  for (int i = 0; i < v_size; ++i) result[i] = 1.0f / (1.0f + std::exp(-vector[i]));
}

// Each activation works element by element, so vector and result may be the same buffer.
void ApplyActivationToVector(const float* vector, int v_size, TfLiteFusedActivation activation,
                             float* result) {
  switch (activation) {
    // Nothing is copied here, so a caller with separate buffers must already have the values in
    // result.
    case kTfLiteActNone: return;
    case kTfLiteActRelu: ApplyReluToVector(vector, v_size, result); return;
    case kTfLiteActReluN1To1: ApplyRelu1ToVector(vector, v_size, result); return;
    case kTfLiteActRelu6: ApplyRelu6ToVector(vector, v_size, result); return;
    case kTfLiteActTanh: ApplyTanhToVector(vector, v_size, result); return;
    case kTfLiteActSignBit: ApplySignbitToVector(vector, v_size, result); return;
    case kTfLiteActSigmoid: ApplySigmoidToVector(vector, v_size, result); return;
  }
}

}  // namespace tensor_utils
}  // namespace tflite
