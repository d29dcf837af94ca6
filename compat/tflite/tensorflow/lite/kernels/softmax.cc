// SOFTMAX (float): along the last dimension, y = exp((x - max) * beta) / sum.
// The output takes the input's shape. beta comes from SoftmaxOptions (0 when
// absent, which gives a uniform output).
#include <cmath>

#include "compat/tflite/runtime/kernel_helpers.h"
#include "tensorflow/lite/core/c/builtin_op_data.h"
#include "tensorflow/lite/core/c/common.h"
#include "tensorflow/lite/kernels/builtin_op_kernels.h"
#include "tensorflow/lite/kernels/internal/tensor_ctypes.h"
#include "tensorflow/lite/kernels/kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace softmax {

// Normalizes each row along the last dimension into values that sum to one. Prepare checks the
// types, the counts and the rank and sizes the output; Eval relies on those checks and does not
// repeat them. Register_SOFTMAX ties the two together, and neither keeps state between runs.
constexpr int kInputTensor = 0;
constexpr int kOutputTensor = 0;

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, node->builtin_data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kInputTensor, &input));
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, kOutputTensor, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
  // A scalar has no last dimension, and Eval would index dimension -1.
  TF_LITE_ENSURE(context, NumDimensions(input) >= 1);
  return compat::ResizeLike(context, output, input->dims);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const float beta = static_cast<TfLiteSoftmaxParams*>(node->builtin_data)->beta;
  const TfLiteTensor* input = GetInput(context, node, kInputTensor);
  TfLiteTensor* output = GetOutput(context, node, kOutputTensor);
  const int depth = SizeOfDimension(input, NumDimensions(input) - 1);
  // An empty last dimension would otherwise divide by zero below and read in[0] of an empty row.
  if (depth == 0) return kTfLiteOk;
  // All leading dimensions fold into rows: {2, 1, 3} has 6 elements and gives 2 rows of 3.
  const int rows = static_cast<int>(NumElements(input) / depth);
  const float* x = GetTensorData<float>(input);
  float* y = GetTensorData<float>(output);
  for (int r = 0; r < rows; ++r) {
    const float* in = x + static_cast<size_t>(r) * depth;
    float* out = y + static_cast<size_t>(r) * depth;
    // Subtracting the maximum keeps each exponent at or below zero for beta >= 0, so exp cannot
    // overflow and the sum is at least 1. With beta 1, {1, 2, 3} gives about 0.135, 0.368 and 1,
    // and the last output is 1 / 1.503 = 0.665.
    float max = in[0];
    for (int c = 1; c < depth; ++c) max = in[c] > max ? in[c] : max;
    float sum = 0.f;
    for (int c = 0; c < depth; ++c) {
      out[c] = std::exp((in[c] - max) * beta);
      sum += out[c];
    }
    for (int c = 0; c < depth; ++c) out[c] = out[c] / sum;
  }
  return kTfLiteOk;
}

}  // namespace softmax

TfLiteRegistration* Register_SOFTMAX() {
  // Built once, on the first call; later calls return the same pointer.
  static TfLiteRegistration r = [] {
    TfLiteRegistration reg = {};
    reg.prepare = softmax::Prepare;
    reg.invoke = softmax::Eval;
    return reg;
  }();
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
