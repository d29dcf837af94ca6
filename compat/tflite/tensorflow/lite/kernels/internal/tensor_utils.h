// Vector and matrix routines of the kernels (portable forms).
//
// Layouts: a matrix is row-major [rows][cols]; a "batch vector" is n_batch
// vectors of v_size values one after the other. Float sums start at 0.0f and
// run in index order, so results are reproducible on every target. The
// hybrid product accumulates the exact int32 dot product of int8 rows and an
// int8 vector, converted to float and multiplied by the batch's scale:
// out += (float)dot * scale.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_TENSOR_UTILS_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_TENSOR_UTILS_H_

#include <cstdint>

#include "tensorflow/lite/core/c/builtin_op_data.h"
#include "tensorflow/lite/core/c/common.h"

namespace tflite {
namespace tensor_utils {

// Symmetric int8 quantization of `size` values: R = max(|min|, |max|);
// R == 0 gives zeros and scale 1; otherwise scale = R / 127 and
// q = clamp(round(x * 127 / R), -127, 127) (never -128).
void SymmetricQuantizeFloats(const float* values, int size, int8_t* quantized_values,
                             float* min_value, float* max_value, float* scaling_factor);
// The same without reporting the range.
void SymmetricQuantizeFloats(const float* values, int size, int8_t* quantized_values,
                             float* scaling_factor);

// result[b][r] += sum_c matrix[r][c] * vector[b][c].
void MatrixBatchVectorMultiplyAccumulate(const float* matrix, int m_rows, int m_cols,
                                         const float* vector, int n_batch, float* result);
// result[b][r] += (float)(sum_c matrix[r][c] * vectors[b][c]) * scaling_factors[b].
void MatrixBatchVectorMultiplyAccumulate(const int8_t* matrix, int m_rows, int m_cols,
                                         const int8_t* vectors, const float* scaling_factors,
                                         int n_batch, float* result);
// The same with an optional per-row scale and optional per-batch input
// offsets: result += (dot - row_sums[r] * input_offset[b]) * scale[b] *
// per_channel_scale[r]. row_sums are computed when *compute_row_sums is true
// (which is then cleared); scratch and context are not used.
void MatrixBatchVectorMultiplyAccumulate(const int8_t* matrix, int m_rows, int m_cols,
                                         const int8_t* vectors, const float* scaling_factors,
                                         int n_batch, float* result,
                                         const float* per_channel_scale,
                                         const int32_t* input_offset, int32_t* scratch,
                                         int32_t* row_sums, bool* compute_row_sums,
                                         TfLiteContext* context);

float VectorVectorDotProduct(const float* vector1, const float* vector2, int v_size);
// result[k] = dot(vector1 + k * v_size, vector2 + k * v_size) for k < n_batch.
void BatchVectorBatchVectorDotProduct(const float* vector1, const float* vector2, int v_size,
                                      int n_batch, float* result);
// output[o] = sum_j input[o * reduction_size + j].
void ReductionSumVector(const float* input_vector, float* output_vector, int output_size,
                        int reduction_size);

void VectorBatchVectorAdd(const float* vector, int v_size, int n_batch, float* batch_vector);
void VectorBatchVectorAssign(const float* vector, int v_size, int n_batch, float* batch_vector);
void VectorBatchVectorCwiseProduct(const float* vector, int v_size, const float* batch_vector,
                                   int n_batch, float* result);
void VectorBatchVectorCwiseProductAccumulate(const float* vector, int v_size,
                                             const float* batch_vector, int n_batch,
                                             float* result);
void VectorVectorCwiseProduct(const float* vector1, const float* vector2, int v_size,
                              float* result);
void VectorVectorCwiseProductAccumulate(const float* vector1, const float* vector2, int v_size,
                                        float* result);
// result = 1 - vector.
void Sub1Vector(const float* vector, int v_size, float* result);
void CwiseClipping(float* vector, int v_size, float clipping_value);
void ZeroVector(float* vector, int v_size);
// True when every value compares equal to 0 (-0.0 included).
bool IsZeroVector(const float* vector, int v_size);
bool IsZeroVector(const int8_t* vector, int v_size);
// Per row of v_size values: (x - mean) / sqrt(variance + 1e-8).
void MeanStddevNormalization(const float* input_vector, float* output_vector, int v_size,
                             int n_batch);
// result[i] = scale * vector[i].
void VectorScalarMultiply(const int8_t* vector, int v_size, float scale, float* result);

void ApplyReluToVector(const float* vector, int v_size, float* result);
void ApplyRelu1ToVector(const float* vector, int v_size, float* result);
void ApplyRelu6ToVector(const float* vector, int v_size, float* result);
void ApplyTanhToVector(const float* vector, int v_size, float* result);
void ApplySignbitToVector(const float* vector, int v_size, float* result);
void ApplySigmoidToVector(const float* vector, int v_size, float* result);
// None leaves `result` as it is; the others write activation(vector) to it.
void ApplyActivationToVector(const float* vector, int v_size, TfLiteFusedActivation activation,
                             float* result);

}  // namespace tensor_utils
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_TENSOR_UTILS_H_
