// SVDF: a rank-limited time-delay layer with a memory of M evaluations.
//
// Tensors: input 0 [B, I] float32; weights_feature 1 [N, I]; weights_time 2
// [N, M]; bias 3 [U] (optional, U = N / rank); activation_state 4 [B, M * N]
// variable; output [B, U]. Weights are float32 (float kernel) or int8/uint8
// (hybrid kernel, uint8 bytes read as signed).
//
// The state holds, per batch and filter n, the last M feature activations at
// state[b][n * M + t], t = 0 the oldest. One evaluation:
//   1. shift the whole state one element toward its start;
//   2. newest slot of filter n = sum_i W_f[n][i] * x[b][i] (hybrid: the input
//      row quantized to int8 with scale s_b, times s_b * weight scale, skipped
//      for an all-zero input);
//   3. scratch[b][n] = sum_t W_t[n][t] * state[b][n * M + t] (hybrid: with the
//      time weights dequantized once, on the first evaluation);
//   4. out[b][u] = sum over the rank of scratch[b][u * rank + r], + bias[u],
//      then the fused activation.
// Asymmetric input quantization and the fully quantized (int8 input) form
// are refused.
#include <cstring>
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
namespace svdf {

// Runs a layer that remembers the last M feature activations of every filter and weighs them over
// time. Init reserves the temporary tensors, Prepare checks the shapes and types and sizes
// everything, and Eval relies on those checks. Eval shifts the state, computes the new feature
// products and stores them in the state, after which TimeFilterAndReduce turns the state into
// outputs. What lasts between runs is the variable state tensor and, for the hybrid kernel, the
// time weights converted to float on the first run.
constexpr int kInputTensor = 0;
constexpr int kWeightsFeatureTensor = 1;
constexpr int kWeightsTimeTensor = 2;
constexpr int kBiasTensor = 3;
constexpr int kStateTensor = 4;
constexpr int kOutputTensor = 0;

// Temporaries: 0 for both kernels, 1..3 for the hybrid one.
constexpr int kScratch = 0;
constexpr int kInputQuantized = 1;
constexpr int kScalingFactors = 2;
constexpr int kFloatWeightsTime = 3;
// Init reserves this many tensors before the kernel type is known; Prepare then asks for one
// temporary (float) or four (hybrid).
constexpr int kNumReservedTensors = 6;

// Per-node data, created by Init and deleted by Free.
struct OpData {
  int scratch_tensor_index;
  // Becomes true after the first hybrid Eval has filled the float copy of the time weights; the
  // float kernel leaves it false.
  bool float_weights_time_initialized;
  int activation_state_tensor_index;
};

void* Init(TfLiteContext* context, const char*, size_t) {
  auto* data = new (std::nothrow) OpData();
  if (data == nullptr) return TfLiteKernelInitFailed();
  data->float_weights_time_initialized = false;
  // Adding tensors can move the interpreter's tensor array, so it is done here, before Prepare
  // takes any tensor pointers.
  if (context->AddTensors(context, kNumReservedTensors, &data->scratch_tensor_index) !=
      kTfLiteOk) {
    // The caller gets only the failure marker and never sees this pointer, so it has to be
    // released here.
    delete data;
    return TfLiteKernelInitFailed();
  }
  return data;
}

void Free(TfLiteContext*, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<TfLiteSVDFParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE(context, params != nullptr && data != nullptr);
  TF_LITE_ENSURE_EQ(context, node->outputs->size, 1);
  // A model without a bias still lists five inputs; the bias position is then marked as omitted
  // and its lookup below yields null.
  TF_LITE_ENSURE_EQ(context, node->inputs->size, 5);

  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kInputTensor, &input));
  const TfLiteTensor* weights_feature;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kWeightsFeatureTensor, &weights_feature));
  const TfLiteTensor* weights_time;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kWeightsTimeTensor, &weights_time));
  const TfLiteTensor* bias = GetOptionalInputTensor(context, node, kBiasTensor);
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, kOutputTensor, &output));

  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(weights_feature), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(weights_time), 2);

  const int rank = params->rank;
  const int batch_size = input->dims->data[0];
  const int num_filters = weights_feature->dims->data[0];
  // Must come before the remainder, which would divide by zero. With 8 filters and rank 2 there
  // are 4 units; 9 filters and rank 2 are refused.
  TF_LITE_ENSURE(context, rank != 0);
  TF_LITE_ENSURE_EQ(context, num_filters % rank, 0);
  const int num_units = num_filters / rank;
  const int memory_size = weights_time->dims->data[1];
  TF_LITE_ENSURE_EQ(context, input->dims->data[1], weights_feature->dims->data[1]);
  TF_LITE_ENSURE_EQ(context, weights_time->dims->data[0], num_filters);
  // Each filter needs at least one slot, since Eval writes its newest value at offset memory_size
  // - 1.
  TF_LITE_ENSURE(context, memory_size > 0);
  if (bias != nullptr) {
    TF_LITE_ENSURE_TYPES_EQ(context, bias->type, kTfLiteFloat32);
    TF_LITE_ENSURE_EQ(context, NumDimensions(bias), 1);
    TF_LITE_ENSURE_EQ(context, bias->dims->data[0], num_units);
  }

  TfLiteTensor* state = GetVariableInput(context, node, kStateTensor);
  // The lookup gives null for a tensor that is not marked variable; without a variable tensor the
  // history would not last from one run to the next.
  TF_LITE_ENSURE(context, state != nullptr);
  TF_LITE_ENSURE_TYPES_EQ(context, state->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, NumDimensions(state), 2);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(state, 0), batch_size);
  // One batch row holds the histories of all filters one after another: 8 filters with a memory of
  // 10 need 80 values.
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(state, 1), memory_size * num_filters);
  data->activation_state_tensor_index = node->inputs->data[kStateTensor];

  // Hybrid means float input with 8-bit feature weights; the time weights must then be 8-bit too,
  // because Eval reads them one byte per element.
  const bool is_hybrid = IsHybridOp(input, weights_feature);
  if (is_hybrid) {
    TF_LITE_ENSURE(context, weights_time->type == kTfLiteInt8 || weights_time->type == kTfLiteUInt8);
    TF_LITE_ENSURE(context, !params->asymmetric_quantize_inputs);
  } else if (weights_feature->type == kTfLiteFloat32) {
    TF_LITE_ENSURE_TYPES_EQ(context, weights_time->type, kTfLiteFloat32);
  } else {
    TF_LITE_KERNEL_LOG(context, "Type %s not currently supported.",
                       TfLiteTypeGetName(weights_feature->type));
    return kTfLiteError;
  }

  TF_LITE_ENSURE_OK(context, compat::SetTemporaries(context, node, data->scratch_tensor_index,
                                                    is_hybrid ? 4 : 1));
  TfLiteTensor* scratch;
  TF_LITE_ENSURE_OK(context, compat::PrepareTemporary(context, node, kScratch, kTfLiteFloat32,
                                                      kTfLiteArenaRw, &scratch));
  TF_LITE_ENSURE_OK(context, compat::ResizeIfNeeded(context, scratch, {batch_size, num_filters}));
  if (is_hybrid) {
    TfLiteTensor* input_quantized;
    // The quantized input takes the type of the feature weights. For uint8 weights the tensor is
    // labelled uint8 as well, but Eval still stores signed bytes in it.
    TF_LITE_ENSURE_OK(context, compat::PrepareTemporary(context, node, kInputQuantized,
                                                        weights_feature->type, kTfLiteArenaRw,
                                                        &input_quantized));
    TF_LITE_ENSURE_OK(context, compat::ResizeLike(context, input_quantized, input->dims));
    TfLiteTensor* scaling_factors;
    TF_LITE_ENSURE_OK(context, compat::PrepareTemporary(context, node, kScalingFactors,
                                                        kTfLiteFloat32, kTfLiteArenaRw,
                                                        &scaling_factors));
    // One scale per batch row, because each row is quantized on its own.
    TF_LITE_ENSURE_OK(context, compat::ResizeIfNeeded(context, scaling_factors, {batch_size}));
    TfLiteTensor* float_weights_time;
    // Persistent memory is required: the values are written on the first run only and read on
    // every later one, while plain arena memory may be reused by other nodes in between.
    TF_LITE_ENSURE_OK(context, compat::PrepareTemporary(context, node, kFloatWeightsTime,
                                                        kTfLiteFloat32, kTfLiteArenaRwPersistent,
                                                        &float_weights_time));
    TF_LITE_ENSURE_OK(context,
                      compat::ResizeLike(context, float_weights_time, weights_time->dims));
  }
  return compat::ResizeIfNeeded(context, output, {batch_size, num_units});
}

// Steps 3 and 4 of the evaluation, shared by both kernels.
void TimeFilterAndReduce(const float* weights_time, const float* bias, float* state,
                         float* scratch, int batch_size, int num_filters, int memory_size,
                         int rank, TfLiteFusedActivation activation, float* output) {
  const int num_units = num_filters / rank;
  for (int b = 0; b < batch_size; ++b) {
    // The filters play the part of batches here: each takes the dot product of its memory_size
    // weights with its own history and writes one value. This overwrites the feature products in
    // scratch, so they must already be in the state.
    tensor_utils::BatchVectorBatchVectorDotProduct(
        weights_time, state + static_cast<size_t>(b) * memory_size * num_filters, memory_size,
        num_filters, scratch + static_cast<size_t>(b) * num_filters);
  }
  // Adds up each run of rank neighbouring filters into one unit. With rank 2, {1, 2, 3, 4} becomes
  // {3, 7}.
  tensor_utils::ReductionSumVector(scratch, output, batch_size * num_units, rank);
  if (bias != nullptr) tensor_utils::VectorBatchVectorAdd(bias, num_units, batch_size, output);
  tensor_utils::ApplyActivationToVector(output, batch_size * num_units, activation, output);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<TfLiteSVDFParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, kInputTensor);
  const TfLiteTensor* weights_feature = GetInput(context, node, kWeightsFeatureTensor);
  const TfLiteTensor* weights_time = GetInput(context, node, kWeightsTimeTensor);
  const TfLiteTensor* bias = GetOptionalInputTensor(context, node, kBiasTensor);
  TfLiteTensor* state = GetVariableInput(context, node, kStateTensor);
  TfLiteTensor* output = GetOutput(context, node, kOutputTensor);
  TfLiteTensor* scratch_tensor = GetTemporary(context, node, kScratch);

  const int rank = params->rank;
  const int batch_size = input->dims->data[0];
  const int input_size = input->dims->data[1];
  const int num_filters = weights_feature->dims->data[0];
  const int memory_size = weights_time->dims->data[1];
  float* state_data = GetTensorData<float>(state);
  float* scratch = GetTensorData<float>(scratch_tensor);
  const float* x = GetTensorData<float>(input);

  // 1. Shift the whole state one element toward its start; every filter's
  // newest slot is overwritten below.
  const size_t state_size = static_cast<size_t>(batch_size) * memory_size * num_filters;
  // One move serves all filters. With two filters and a memory of 3, {a0 a1 a2 b0 b1 b2} becomes
  // {a1 a2 b0 b1 b2 b2}; positions 2 and 5 hold wrong values until the newest slots are written.
  // The ranges overlap, hence memmove, and the size check keeps state_size - 1 from wrapping
  // around when the state is empty.
  if (state_size > 1) memmove(state_data, state_data + 1, (state_size - 1) * sizeof(float));

  // 2. Feature products into scratch.
  tensor_utils::ZeroVector(scratch, batch_size * num_filters);
  const float* time_weights = nullptr;
  if (weights_feature->type == kTfLiteFloat32) {
    // The product is added to what scratch holds, which is why it is cleared first; values left
    // from the previous run would otherwise leak in.
    tensor_utils::MatrixBatchVectorMultiplyAccumulate(GetTensorData<float>(weights_feature),
                                                      num_filters, input_size, x, batch_size,
                                                      scratch);
    time_weights = GetTensorData<float>(weights_time);
  } else {
    TfLiteTensor* float_weights_time = GetTemporary(context, node, kFloatWeightsTime);
    float* dequantized = GetTensorData<float>(float_weights_time);
    // This stands outside the zero-input check below because the time weights are needed even
    // then: earlier activations still contribute.
    if (!data->float_weights_time_initialized) {
      // Reading the bytes as signed covers uint8 weights as well. A byte of 0xFE is -2, and with a
      // scale of 0.5 gives -1.0.
      const int8_t* w = reinterpret_cast<const int8_t*>(weights_time->data.raw_const);
      const float scale = weights_time->params.scale;
      const int n = static_cast<int>(NumElements(weights_time));
      for (int i = 0; i < n; ++i) dequantized[i] = static_cast<float>(w[i]) * scale;
      data->float_weights_time_initialized = true;
    }
    time_weights = dequantized;
    // For an all-zero input the products are zero, and scratch already is, so quantizing and
    // multiplying can be skipped.
    if (!tensor_utils::IsZeroVector(x, batch_size * input_size)) {
      int8_t* q = reinterpret_cast<int8_t*>(GetTemporary(context, node, kInputQuantized)->data.raw);
      float* s = GetTensorData<float>(GetTemporary(context, node, kScalingFactors));
      for (int b = 0; b < batch_size; ++b) {
        tensor_utils::SymmetricQuantizeFloats(x + static_cast<size_t>(b) * input_size, input_size,
                                              q + static_cast<size_t>(b) * input_size, &s[b]);
        // Folds both scales into one factor that turns the integer sums back into floats. An input
        // scale of 0.01 and a weight scale of 0.5 give 0.005, so a sum of 400 becomes 2.0.
        s[b] *= weights_feature->params.scale;
      }
      tensor_utils::MatrixBatchVectorMultiplyAccumulate(
          reinterpret_cast<const int8_t*>(weights_feature->data.raw_const), num_filters,
          input_size, q, s, batch_size, scratch);
    }
  }
  // Newest slot of every filter.
  for (int b = 0; b < batch_size; ++b) {
    // Widening b first makes the whole offset product size_t arithmetic, so it is not limited to
    // the range of int.
    float* state_b = state_data + static_cast<size_t>(b) * memory_size * num_filters;
    for (int n = 0; n < num_filters; ++n) {
      // Completes the shift: with a memory of 3, filter 1 writes position 1 * 3 + 2 = 5. It must
      // run before TimeFilterAndReduce, which reads these slots and reuses scratch for its own
      // results.
      state_b[static_cast<size_t>(n) * memory_size + memory_size - 1] =
          scratch[static_cast<size_t>(b) * num_filters + n];
    }
  }

  TimeFilterAndReduce(time_weights, bias != nullptr ? GetTensorData<float>(bias) : nullptr,
                      state_data, scratch, batch_size, num_filters, memory_size, rank,
                      params->activation, GetTensorData<float>(output));
  return kTfLiteOk;
}

}  // namespace svdf

// Init and free are registered along with prepare and invoke because each node owns an OpData. The
// registration is built on the first call and shared by later ones.
TfLiteRegistration* Register_SVDF() {
  static TfLiteRegistration r = [] {
    TfLiteRegistration reg = {};
    reg.init = svdf::Init;
    reg.free = svdf::Free;
    reg.prepare = svdf::Prepare;
    reg.invoke = svdf::Eval;
    return reg;
  }();
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
