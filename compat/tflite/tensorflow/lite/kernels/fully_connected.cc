// FULLY_CONNECTED: out[b][o] = act(sum_d in[b][d] * W[o][d] + bias[o]).
//
// Inputs: 0 input (float32, any shape; its elements are read as rows of
// `cols` values), 1 weights [num_units, cols] (float32, or int8/uint8 for the
// hybrid kernel, uint8 bytes read as signed), 2 bias [num_units] (float32,
// optional). Output 0: [batch, num_units], or the input's shape with the last
// dimension replaced by num_units when keep_num_dims is set.
//
// Hybrid kernel (float input, 8-bit weights, symmetric): each input row is
// quantized to int8 with its own scale s_b, s_b is multiplied by the weight
// scale (or, with per-channel weights, by the row's scale), and the output
// accumulates (float)(int dot product) * s_b onto the bias. An all-zero input
// leaves the bias. Supported: weights format DEFAULT; the shuffled format,
// fully quantized inputs and asymmetric input quantization are refused.
#include <algorithm>
#include <new>

#include "compat/tflite/runtime/kernel_helpers.h"
#include "tensorflow/lite/core/c/builtin_op_data.h"
#include "tensorflow/lite/core/c/common.h"
#include "tensorflow/lite/kernels/builtin_op_kernels.h"
#include "tensorflow/lite/kernels/internal/tensor_ctypes.h"
#include "tensorflow/lite/kernels/internal/tensor_utils.h"
#include "tensorflow/lite/kernels/kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace fully_connected {

// Prepare does the checking and sizing, and Eval does the arithmetic. Init allocates an OpData,
// Prepare fills it with the batch, unit and column counts and sizes the output and temporaries to
// match, and Eval hands it to EvalFloat or EvalHybrid according to the weight type. Eval repeats
// none of the checks, so it needs a Prepare that succeeded for the current shapes. The hybrid path
// also needs the two temporaries that Prepare set up, one for the quantized rows and one for their
// scales.
constexpr int kInputTensor = 0;
constexpr int kWeightsTensor = 1;
constexpr int kBiasTensor = 2;
constexpr int kOutputTensor = 0;

// Temporaries of the hybrid kernel.
constexpr int kInputQuantized = 0;
// One float per batch row, since each input row is quantized with its own scale.
constexpr int kScalingFactors = 1;
constexpr int kNumHybridTemporaries = 2;

// State of one node, written by Prepare and read by Eval. The three sizes bound the loops of both
// kernels, so they must agree with the tensor shapes.
struct OpData {
  int scratch_tensor_index;  // first of kNumHybridTemporaries tensors, -1 until added
  int batch_size;
  int num_units;
  int cols;
};

void* Init(TfLiteContext*, const char*, size_t) {
  auto* data = new (std::nothrow) OpData();
  if (data == nullptr) return TfLiteKernelInitFailed();
  // Zero is a valid tensor index, so -1 is what tells Prepare that no tensors have been added yet.
  data->scratch_tensor_index = -1;
  return data;
}

void Free(TfLiteContext*, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<TfLiteFullyConnectedParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE(context, params != nullptr && data != nullptr);
  TF_LITE_ENSURE(context, node->inputs->size == 2 || node->inputs->size == 3);
  TF_LITE_ENSURE_EQ(context, node->outputs->size, 1);
  TF_LITE_ENSURE_EQ(context, params->weights_format, kTfLiteFullyConnectedWeightsFormatDefault);
  // Before any tensor pointer is taken: adding tensors may move them all.
  if (data->scratch_tensor_index < 0) {
    // Prepare can run again after an input is resized; the stored index keeps a second run from
    // adding more tensors. The weight type has not been read at this point, so float nodes reserve
    // the pair too, although they leave it unused.
    TF_LITE_ENSURE_OK(context, context->AddTensors(context, kNumHybridTemporaries,
                                                   &data->scratch_tensor_index));
  }

  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kInputTensor, &input));
  const TfLiteTensor* weights;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kWeightsTensor, &weights));
  const TfLiteTensor* bias =
      node->inputs->size == 3 ? GetOptionalInputTensor(context, node, kBiasTensor) : nullptr;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, kOutputTensor, &output));

  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
  const bool is_hybrid = IsHybridOp(input, weights);
  if (!is_hybrid) {
    TF_LITE_ENSURE_TYPES_EQ(context, weights->type, kTfLiteFloat32);
    // EvalFloat finishes with a clamp to [lo, hi], so it can compute just the activations that are
    // a clamp. The hybrid path applies its activation through tensor_utils and has no such limit
    // here.
    TF_LITE_ENSURE(context, params->activation == kTfLiteActNone ||
                                params->activation == kTfLiteActRelu ||
                                params->activation == kTfLiteActReluN1To1 ||
                                params->activation == kTfLiteActRelu6);
  } else {
    TF_LITE_ENSURE(context, !params->asymmetric_quantize_inputs);
  }
  if (bias != nullptr) TF_LITE_ENSURE_TYPES_EQ(context, bias->type, kTfLiteFloat32);

  TF_LITE_ENSURE_EQ(context, NumDimensions(weights), 2);
  const int num_units = SizeOfDimension(weights, 0);
  const int cols = SizeOfDimension(weights, 1);
  // Guards the division that gives batch_size below.
  TF_LITE_ENSURE(context, cols > 0);
  const int input_size = static_cast<int>(NumElements(input));
  const int batch_size = input_size / cols;
  // Both kernels read bias[o] for each unit, so a shorter bias would be read past its end.
  if (bias != nullptr) TF_LITE_ENSURE_EQ(context, static_cast<int>(NumElements(bias)), num_units);
  if (is_hybrid && weights->quantization.type == kTfLiteAffineQuantization) {
    const auto* q = static_cast<const TfLiteAffineQuantization*>(weights->quantization.params);
    // One scale covers the whole tensor and is taken from weights->params.scale in EvalHybrid.
    // Several scales must lie along dimension 0 with one per output unit, because the multiply
    // looks them up by weight row.
    if (q->scale->size > 1) {
      TF_LITE_ENSURE_EQ(context, q->quantized_dimension, 0);
      TF_LITE_ENSURE_EQ(context, q->scale->size, num_units);
    }
  }
  data->batch_size = batch_size;
  data->num_units = num_units;
  data->cols = cols;

  if (is_hybrid) {
    TF_LITE_ENSURE_OK(context, compat::SetTemporaries(context, node, data->scratch_tensor_index,
                                                      kNumHybridTemporaries));
    TfLiteTensor* input_quantized;
    TF_LITE_ENSURE_OK(context, compat::PrepareTemporary(context, node, kInputQuantized,
                                                        kTfLiteInt8, kTfLiteArenaRw,
                                                        &input_quantized));
    // Holds the int8 copy of the input, laid out as batch_size rows of cols values whatever the
    // rank of the input tensor.
    TF_LITE_ENSURE_OK(context, compat::ResizeIfNeeded(context, input_quantized,
                                                      {batch_size, cols}));
    TfLiteTensor* scaling_factors;
    TF_LITE_ENSURE_OK(context, compat::PrepareTemporary(context, node, kScalingFactors,
                                                        kTfLiteFloat32, kTfLiteArenaRw,
                                                        &scaling_factors));
    TF_LITE_ENSURE_OK(context, compat::ResizeIfNeeded(context, scaling_factors, {batch_size}));
  }

  if (params->keep_num_dims) {
    TF_LITE_ENSURE(context, NumDimensions(input) >= 1);
    const int last = NumDimensions(input) - 1;
    // Replacing the last dimension gives the right element count only if that dimension is one
    // full weight row. With cols = 4 and num_units = 3, an input of {2, 1, 4} gives an output of
    // {2, 1, 3}.
    TF_LITE_ENSURE_EQ(context, input->dims->data[last], cols);
    // A copy is needed because the input tensor owns its dims and one entry is about to change.
    TfLiteIntArray* shape = TfLiteIntArrayCopy(input->dims);
    TF_LITE_ENSURE(context, shape != nullptr);
    shape->data[last] = num_units;
    // ResizeTensor takes ownership of the shape passed to it, so the array is freed here only when
    // the output already has that shape and the call is skipped.
    if (TfLiteIntArrayEqual(shape, output->dims)) {
      TfLiteIntArrayFree(shape);
      return kTfLiteOk;
    }
    return context->ResizeTensor(context, output, shape);
  }
  return compat::ResizeIfNeeded(context, output, {batch_size, num_units});
}

// Plain triple loop over batch rows, units and columns. A null bias means no bias term is added.
TfLiteStatus EvalFloat(TfLiteFusedActivation activation, const OpData& data, const float* input,
                       const float* weights, const float* bias, float* output) {
  float lo, hi;
  // Turns the activation into bounds: Relu6 gives [0, 6], and no activation gives the full float
  // range, so the clamp below needs no branch.
  CalculateActivationRange(activation, &lo, &hi);
  for (int b = 0; b < data.batch_size; ++b) {
    // The cast makes the offset a size_t product, which does not overflow int on large tensors.
    const float* x = input + static_cast<size_t>(b) * data.cols;
    float* y = output + static_cast<size_t>(b) * data.num_units;
    for (int o = 0; o < data.num_units; ++o) {
      const float* w = weights + static_cast<size_t>(o) * data.cols;
      float total = 0.f;
      for (int d = 0; d < data.cols; ++d) total += x[d] * w[d];
      if (bias != nullptr) total += bias[o];
      y[o] = std::min(std::max(total, lo), hi);
    }
  }
  return kTfLiteOk;
}

// Seeds the output with the bias, adds the scaled integer dot products on top, then activates in
// place. The order matters because the multiply step adds to what is already in the output.
TfLiteStatus EvalHybrid(TfLiteContext* context, TfLiteNode* node,
                        TfLiteFusedActivation activation, const OpData& data,
                        const TfLiteTensor* input, const TfLiteTensor* weights,
                        const TfLiteTensor* bias, TfLiteTensor* output) {
  const int batch = data.batch_size;
  const int units = data.num_units;
  const int cols = data.cols;
  float* out = GetTensorData<float>(output);
  if (bias != nullptr) {
    tensor_utils::VectorBatchVectorAssign(GetTensorData<float>(bias), units, batch, out);
  } else {
    tensor_utils::ZeroVector(out, batch * units);
  }
  const float* x = GetTensorData<float>(input);
  // This tests the whole batch. The bias already in the output is then the complete sum, so
  // quantizing is skipped, but the activation must still be applied.
  if (tensor_utils::IsZeroVector(x, batch * cols)) {
    tensor_utils::ApplyActivationToVector(out, batch * units, activation, out);
    return kTfLiteOk;
  }
  TfLiteTensor* input_quantized = GetTemporary(context, node, kInputQuantized);
  TfLiteTensor* scaling_factors = GetTemporary(context, node, kScalingFactors);
  int8_t* q = GetTensorData<int8_t>(input_quantized);
  float* s = GetTensorData<float>(scaling_factors);
  const float* per_channel_scale = nullptr;
  if (weights->quantization.type == kTfLiteAffineQuantization) {
    const auto* wq = static_cast<const TfLiteAffineQuantization*>(weights->quantization.params);
    if (wq->scale->size > 1) per_channel_scale = wq->scale->data;
  }
  for (int b = 0; b < batch; ++b) {
    // For a row (1, 0.5) the scale is 1/127 and the int8 values are 127 and 64, as 63.5 rounds
    // away from zero.
    tensor_utils::SymmetricQuantizeFloats(x + static_cast<size_t>(b) * cols, cols,
                                          q + static_cast<size_t>(b) * cols, &s[b]);
    // With per-channel weights, s[b] stays the input scale alone, and the multiply brings in each
    // row's weight scale. Folding a weight scale in here as well would count it twice.
    if (per_channel_scale == nullptr) s[b] *= weights->params.scale;
  }
  // uint8 weights are the same bytes read as signed int8.
  const int8_t* w = reinterpret_cast<const int8_t*>(weights->data.raw_const);
  // The null arguments after the per-channel scales belong to asymmetric input quantization, which
  // Prepare refuses.
  tensor_utils::MatrixBatchVectorMultiplyAccumulate(w, units, cols, q, s, batch, out,
                                                    per_channel_scale, nullptr, nullptr,
                                                    nullptr, nullptr, context);
  tensor_utils::ApplyActivationToVector(out, batch * units, activation, out);
  return kTfLiteOk;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<TfLiteFullyConnectedParams*>(node->builtin_data);
  const auto& data = *static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, kInputTensor);
  const TfLiteTensor* weights = GetInput(context, node, kWeightsTensor);
  const TfLiteTensor* bias =
      node->inputs->size == 3 ? GetOptionalInputTensor(context, node, kBiasTensor) : nullptr;
  TfLiteTensor* output = GetOutput(context, node, kOutputTensor);
  // Prepare let through float32 weights or the 8-bit hybrid types, so whatever is not float32 here
  // is hybrid.
  if (weights->type == kTfLiteFloat32) {
    return EvalFloat(params->activation, data, GetTensorData<float>(input),
                     GetTensorData<float>(weights),
                     bias != nullptr ? GetTensorData<float>(bias) : nullptr,
                     GetTensorData<float>(output));
  }
  return EvalHybrid(context, node, params->activation, data, input, weights, bias, output);
}

}  // namespace fully_connected

TfLiteRegistration* Register_FULLY_CONNECTED() {
  // Built on the first call and kept for the life of the program, so callers share one
  // registration and must not free it.
  static TfLiteRegistration r = [] {
    TfLiteRegistration reg = {};
    reg.init = fully_connected::Init;
    reg.free = fully_connected::Free;
    reg.prepare = fully_connected::Prepare;
    reg.invoke = fully_connected::Eval;
    return reg;
  }();
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
