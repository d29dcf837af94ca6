#line 2 "qax/tflite/kernels/svdf_3d"
// (The line directive above names this unit in TensorFlow Lite's check
// messages, which print __FILE__: "qax/tflite/kernels/svdf_3d:LINE ...".)
//
// Svdf3D, a multi-channel SVDF (singular value decomposition filter) layer.
//
// C = channels, B = batch, N = num_filters, U = num_units = N / rank,
// M = memory_size, I = input size per channel. Tensors (float32 unless said):
//   input 0             [B, C * I], float32 only
//   weights_feature 1   [C, N, I]; float32, or int8/uint8 (read as signed bytes)
//   weights_time 2      [C, N, M]; float32 with float features, else int8/uint8
//   bias 3 (optional)   [U * C]
//   activation_state 4  [C, B, M * N], a variable tensor: the memory
//   output 0            [B, U * C]
//   temporaries         0 scratch [C, B, N], 1 input_per_channel [C, B, I];
//                       quantized weights add 2 input_quantized [C, B, I]
//                       (weights_feature's type), 3 scaling_factors [C, B] and
//                       4 float_weights_time (weights_time's shape, persistent)
//
// Custom options, a FlexBuffers map: "rank" (integer), "fused_activation_
// function" ("RELU" or "NONE"; anything else refuses the node) and
// "float_weights_time_initialized" (boolean or integer, absent = false).
// A refused node (bad or missing options) fails in prepare, which makes the
// interpreter's tensor allocation fail.
//
// The memory of filter n holds its last M feature activations at
// state[c][b][n * M + t], t = M - 1 the newest. One evaluation:
//   1. newest slots = 0; the channel's input slice is copied per batch;
//   2. newest slot += sum_k weights_feature[c][n][k] * input[c][b][k]
//      (quantized weights: the slice quantized symmetrically to int8 with
//      scale s = max |x| / 127, the int dot product times s * weight scale;
//      skipped when the whole input is zero);
//   3. scratch[c][b][n] = sum_t weights_time[c][n][t] * state[c][b][n * M + t]
//      (quantized weights: time weights dequantized once per node);
//   4. output[b][c * U + u] = bias[c * U + u] (or 0)
//                             + sum_{r < rank} scratch[c][b][u * rank + r];
//   5. RELU or no activation over the output;
//   6. every filter's memory moves one slot toward the oldest; newest = 0.
// Float sums start at 0 and run in index order. Invoke allocates nothing.
#include "qax/tflite/kernels/svdf_3d.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "flatbuffers/flexbuffers.h"
#include "tensorflow/lite/c/builtin_op_data.h"
#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/kernels/internal/tensor_ctypes.h"
#include "tensorflow/lite/kernels/internal/tensor_utils.h"
#include "tensorflow/lite/kernels/kernel_util.h"

namespace voxlet {
namespace svdf_3d {

using tflite::GetInputSafe;
using tflite::GetOptionalInputTensor;
using tflite::GetOutputSafe;
using tflite::GetTemporarySafe;
using tflite::GetTensorData;
using tflite::NumDimensions;
using tflite::SizeOfDimension;
namespace tensor_utils = tflite::tensor_utils;

constexpr int kInputTensor = 0;
constexpr int kWeightsFeatureTensor = 1;
constexpr int kWeightsTimeTensor = 2;
constexpr int kBiasTensor = 3;
constexpr int kStateTensor = 4;
constexpr int kOutputTensor = 0;

// Temporaries, in the order of node->temporaries.
constexpr int kScratchTensor = 0;
constexpr int kInputPerChannelTensor = 1;
constexpr int kInputQuantizedTensor = 2;
constexpr int kScalingFactorsTensor = 3;
constexpr int kFloatWeightsTimeTensor = 4;
constexpr int kNumFloatTemporaries = 2;
constexpr int kNumHybridTemporaries = 5;

struct OpData {
  TfLiteFusedActivation activation;  // RELU or NONE
  int8_t rank;
  int scratch_tensor_index;  // first of the five tensors reserved in init
  bool float_weights_time_initialized;
  int activation_state_tensor_index;
  // Null when init accepted the node; otherwise why it did not, reported by
  // prepare (see Init).
  const char* refusal;
};

constexpr char kNotAMap[] = "Svdf3D: the custom options are not a FlexBuffers map.";
constexpr char kInitFailed[] = "Failed to initialize kernel.";

// The node data of a refusal that found no memory for its own; never freed.
OpData out_of_memory{kTfLiteActNone, 0, -1, false, -1, kInitFailed};

// The reaction to an activation other than RELU and NONE: the failed
// condition on standard error, then the node is refused.
void report_bad_activation() {
  fputs("activation_string == \"RELU\" || activation_string == \"NONE\"", stderr);
  fputs("\nFATAL\n", stderr);
}

// Init never returns TfLiteKernelInitFailed(): not every interpreter stops
// building the model when a kernel's init fails (some drop the node and go
// on, leaving its outputs unset). A refused node instead gets data that
// carries the reason, and its prepare fails with it, which every interpreter
// turns into a failed tensor allocation.
void* Init(TfLiteContext* context, const char* buffer, size_t length) {
  auto* data = new (std::nothrow) OpData();
  if (data == nullptr) return &out_of_memory;
  data->activation = kTfLiteActNone;
  data->scratch_tensor_index = -1;
  data->activation_state_tensor_index = -1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
  // The options come from the model: verify them before reading.
  if (bytes == nullptr || length == 0 || !flexbuffers::VerifyBuffer(bytes, length) ||
      !flexbuffers::GetRoot(bytes, length).IsMap()) {
    data->refusal = kNotAMap;
    return data;
  }
  const flexbuffers::Map options = flexbuffers::GetRoot(bytes, length).AsMap();
  const std::string activation_string = options["fused_activation_function"].AsString().str();
  if (activation_string != "RELU" && activation_string != "NONE") {
    report_bad_activation();
    data->refusal = kInitFailed;
    return data;
  }
  data->activation = activation_string == "RELU" ? kTfLiteActRelu : kTfLiteActNone;
  data->rank = static_cast<int8_t>(options["rank"].AsInt32());
  data->float_weights_time_initialized = options["float_weights_time_initialized"].AsBool();
  if (context->AddTensors(context, kNumHybridTemporaries, &data->scratch_tensor_index) !=
      kTfLiteOk) {
    data->refusal = kInitFailed;
  }
  return data;
}

void Free(TfLiteContext*, void* buffer) {
  if (buffer != &out_of_memory) delete static_cast<OpData*>(buffer);
}

// Temporary k of the node, typed and sized [d0, d1, d2] (or [d0, d1] when
// d2 < 0); resized only when its shape differs.
TfLiteStatus prepare_temporary(TfLiteContext* context, TfLiteNode* node, int k, TfLiteType type,
                               TfLiteAllocationType allocation, int d0, int d1, int d2) {
  TfLiteTensor* t;
  TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, k, &t));
  t->type = type;
  t->allocation_type = allocation;
  const int rank = d2 < 0 ? 2 : 3;
  const int dims[3] = {d0, d1, d2};
  if (t->dims != nullptr && TfLiteIntArrayEqualsArray(t->dims, rank, dims)) return kTfLiteOk;
  TfLiteIntArray* shape = TfLiteIntArrayCreate(rank);
  TF_LITE_ENSURE(context, shape != nullptr);
  for (int i = 0; i < rank; ++i) shape->data[i] = dims[i];
  return context->ResizeTensor(context, t, shape);
}

bool is_quantized(TfLiteType type) { return type == kTfLiteInt8 || type == kTfLiteUInt8; }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* op_data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE(context, op_data != nullptr);
  if (op_data->refusal != nullptr) {
    TF_LITE_KERNEL_LOG(context, "%s", op_data->refusal);
    return kTfLiteError;
  }
  TF_LITE_ENSURE_EQ(context, node->outputs->size, 1);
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

  TF_LITE_ENSURE_EQ(context, input->type, kTfLiteFloat32);
  // Shapes the checks below read, and element types the kernel reads with.
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 2);
  TF_LITE_ENSURE_EQ(context, NumDimensions(weights_feature), 3);
  TF_LITE_ENSURE_EQ(context, NumDimensions(weights_time), 3);
  TF_LITE_ENSURE_EQ(context, output->type, kTfLiteFloat32);
  const bool quantized = is_quantized(weights_feature->type);
  if (weights_feature->type != kTfLiteFloat32 && !quantized) {
    context->ReportError(context, "Type %d not currently supported.", weights_feature->type);
    return kTfLiteError;
  }
  TF_LITE_ENSURE(context, quantized ? is_quantized(weights_time->type)
                                    : weights_time->type == kTfLiteFloat32);

  const int rank = op_data->rank;
  const int batch_size = input->dims->data[0];
  const int channel_num = weights_feature->dims->data[0];
  const int num_filters = weights_feature->dims->data[1];
  const int input_size = weights_feature->dims->data[2];
  const int memory_size = weights_time->dims->data[2];
  // Positive sizes keep every product below inside the element counts of
  // weights_time [C, N, M] and weights_feature [C, N, I].
  TF_LITE_ENSURE(context, rank > 0);
  TF_LITE_ENSURE(context, channel_num > 0 && num_filters > 0 && memory_size > 0);
  TF_LITE_ENSURE(context, static_cast<int64_t>(channel_num) * num_filters *
                                  (memory_size > input_size ? memory_size : input_size) <=
                              INT32_MAX);

  TF_LITE_ENSURE_EQ(context, num_filters % rank, 0);
  const int num_units = num_filters / rank;
  TF_LITE_ENSURE_EQ(context, input->dims->data[1], weights_feature->dims->data[2] * channel_num);
  TF_LITE_ENSURE_EQ(context, weights_time->dims->data[0], channel_num);
  TF_LITE_ENSURE_EQ(context, weights_time->dims->data[1], num_filters);
  if (bias != nullptr) {
    TF_LITE_ENSURE_EQ(context, bias->type, kTfLiteFloat32);
    TF_LITE_ENSURE_EQ(context, NumDimensions(bias), 1);
    TF_LITE_ENSURE_EQ(context, bias->dims->data[0], num_units * channel_num);
  }

  const TfLiteTensor* activation_state = tflite::GetVariableInput(context, node, kStateTensor);
  TF_LITE_ENSURE(context, activation_state != nullptr);
  TF_LITE_ENSURE_EQ(context, activation_state->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, NumDimensions(activation_state), 3);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(activation_state, 0), channel_num);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(activation_state, 1), batch_size);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(activation_state, 2), memory_size * num_filters);
  op_data->activation_state_tensor_index = node->inputs->data[kStateTensor];

  // Output [B, U * C].
  const int output_dims[2] = {batch_size, num_units * channel_num};
  if (output->dims == nullptr || !TfLiteIntArrayEqualsArray(output->dims, 2, output_dims)) {
    TfLiteIntArray* output_size = TfLiteIntArrayCreate(2);
    TF_LITE_ENSURE(context, output_size != nullptr);
    output_size->data[0] = output_dims[0];
    output_size->data[1] = output_dims[1];
    TF_LITE_ENSURE_OK(context, context->ResizeTensor(context, output, output_size));
  }

  const int num_temporaries = quantized ? kNumHybridTemporaries : kNumFloatTemporaries;
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = TfLiteIntArrayCreate(num_temporaries);
  TF_LITE_ENSURE(context, node->temporaries != nullptr);
  for (int i = 0; i < num_temporaries; ++i) {
    node->temporaries->data[i] = op_data->scratch_tensor_index + i;
  }
  TF_LITE_ENSURE_OK(context, prepare_temporary(context, node, kScratchTensor, kTfLiteFloat32,
                                               kTfLiteArenaRw, channel_num, batch_size,
                                               num_filters));
  TF_LITE_ENSURE_OK(context, prepare_temporary(context, node, kInputPerChannelTensor,
                                               kTfLiteFloat32, kTfLiteArenaRw, channel_num,
                                               batch_size, input_size));
  if (quantized) {
    const TfLiteType weights_type = weights_feature->type;
    TF_LITE_ENSURE_OK(context, prepare_temporary(context, node, kInputQuantizedTensor,
                                                 weights_type, kTfLiteArenaRw, channel_num,
                                                 batch_size, input_size));
    TF_LITE_ENSURE_OK(context, prepare_temporary(context, node, kScalingFactorsTensor,
                                                 kTfLiteFloat32, kTfLiteArenaRw, channel_num,
                                                 batch_size, -1));
    TF_LITE_ENSURE_OK(context, prepare_temporary(context, node, kFloatWeightsTimeTensor,
                                                 kTfLiteFloat32, kTfLiteArenaRwPersistent,
                                                 channel_num, num_filters, memory_size));
  }
  return kTfLiteOk;
}

// Steps 3 to 6, shared by the float and the quantized kernels.
void filter_reduce_and_shift(const OpData& op_data, const float* weights_time, const float* bias,
                             int channel_num, int batch_size, int num_filters, int memory_size,
                             float* state, float* scratch, float* output) {
  const int rank = op_data.rank;
  const int num_units = num_filters / rank;
  const int output_width = num_units * channel_num;
  const size_t state_row = static_cast<size_t>(memory_size) * num_filters;

  // 3. Time filter.
  for (int c = 0; c < channel_num; ++c) {
    const float* weights_time_c = weights_time + static_cast<size_t>(c) * state_row;
    for (int b = 0; b < batch_size; ++b) {
      const size_t cb = static_cast<size_t>(c) * batch_size + b;
      tensor_utils::BatchVectorBatchVectorDotProduct(weights_time_c, state + cb * state_row,
                                                     memory_size, num_filters,
                                                     scratch + cb * num_filters);
    }
  }

  // 4. Bias (or 0), then the rank reduction of every unit.
  if (bias != nullptr) {
    tensor_utils::VectorBatchVectorAssign(bias, output_width, batch_size, output);
  } else {
    memset(output, 0, sizeof(float) * static_cast<size_t>(batch_size) * output_width);
  }
  for (int b = 0; b < batch_size; ++b) {
    float* output_b = output + static_cast<size_t>(b) * output_width;
    for (int c = 0; c < channel_num; ++c) {
      const float* scratch_cb = scratch + (static_cast<size_t>(c) * batch_size + b) * num_filters;
      for (int u = 0; u < num_units; ++u) {
        float sum = 0.f;
        for (int r = 0; r < rank; ++r) sum += scratch_cb[u * rank + r];
        output_b[c * num_units + u] += sum;
      }
    }
  }

  // 5. Activation.
  tensor_utils::ApplyActivationToVector(output, batch_size * output_width, op_data.activation,
                                        output);

  // 6. Shift every filter's memory toward the oldest slot: the whole state
  // moves by one value (each filter's newest slot receives the next filter's
  // oldest), then the newest slots are cleared.
  const size_t filters = static_cast<size_t>(channel_num) * batch_size * num_filters;
  const size_t state_size = filters * static_cast<size_t>(memory_size);
  if (state_size > 0) memmove(state, state + 1, sizeof(float) * (state_size - 1));
  for (size_t f = 0; f < filters; ++f) state[f * memory_size + memory_size - 1] = 0.f;
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* op_data = static_cast<OpData*>(node->user_data);
  // Only a node whose prepare succeeded runs.
  TF_LITE_ENSURE(context, op_data != nullptr && op_data->refusal == nullptr &&
                              op_data->activation_state_tensor_index >= 0);
  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kInputTensor, &input));
  const TfLiteTensor* weights_feature;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kWeightsFeatureTensor, &weights_feature));
  const TfLiteTensor* weights_time;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kWeightsTimeTensor, &weights_time));
  const TfLiteTensor* bias = GetOptionalInputTensor(context, node, kBiasTensor);
  TfLiteTensor* activation_state = &context->tensors[op_data->activation_state_tensor_index];
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, kOutputTensor, &output));
  TfLiteTensor* scratch_tensor;
  TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, kScratchTensor, &scratch_tensor));
  TfLiteTensor* input_per_channel_tensor;
  TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, kInputPerChannelTensor,
                                              &input_per_channel_tensor));

  const bool quantized = is_quantized(weights_feature->type);
  if (weights_feature->type != kTfLiteFloat32 && !quantized) {
    context->ReportError(context, "Type %d not currently supported.", weights_feature->type);
    return kTfLiteError;
  }

  const int batch_size = input->dims->data[0];
  const int channel_num = weights_feature->dims->data[0];
  const int num_filters = weights_feature->dims->data[1];
  const int input_size = weights_feature->dims->data[2];
  const int memory_size = weights_time->dims->data[2];
  const size_t state_row = static_cast<size_t>(memory_size) * num_filters;
  const float* x = GetTensorData<float>(input);
  float* state = GetTensorData<float>(activation_state);
  float* scratch = GetTensorData<float>(scratch_tensor);
  float* input_per_channel = GetTensorData<float>(input_per_channel_tensor);

  const float* time_weights = GetTensorData<float>(weights_time);
  TfLiteTensor* float_weights_time = nullptr;
  if (quantized) {
    TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, kFloatWeightsTimeTensor,
                                                &float_weights_time));
    float* dequantized = GetTensorData<float>(float_weights_time);
    if (!op_data->float_weights_time_initialized) {
      const int8_t* w = reinterpret_cast<const int8_t*>(weights_time->data.raw_const);
      const float scale = weights_time->params.scale;
      const size_t n = static_cast<size_t>(channel_num) * state_row;
      for (size_t i = 0; i < n; ++i) dequantized[i] = scale * static_cast<float>(w[i]);
      op_data->float_weights_time_initialized = true;
    }
    time_weights = dequantized;
  }

  // 1. Clear the newest slots; gather each channel's slice of the input.
  for (int c = 0; c < channel_num; ++c) {
    for (int b = 0; b < batch_size; ++b) {
      const size_t cb = static_cast<size_t>(c) * batch_size + b;
      float* state_cb = state + cb * state_row;
      for (int n = 0; n < num_filters; ++n) {
        state_cb[static_cast<size_t>(n) * memory_size + memory_size - 1] = 0.f;
      }
      memcpy(input_per_channel + cb * input_size,
             x + (static_cast<size_t>(b) * channel_num + c) * input_size,
             sizeof(float) * static_cast<size_t>(input_size));
    }
  }

  // 2. Feature products of every channel into scratch, then into the newest
  // slots.
  const size_t filters_per_channel = static_cast<size_t>(num_filters) * input_size;
  const size_t scratch_size = static_cast<size_t>(channel_num) * batch_size * num_filters;
  memset(scratch, 0, sizeof(float) * scratch_size);
  bool products = true;
  if (!quantized) {
    const float* weights = GetTensorData<float>(weights_feature);
    for (int c = 0; c < channel_num; ++c) {
      const size_t cb0 = static_cast<size_t>(c) * batch_size;
      tensor_utils::MatrixBatchVectorMultiplyAccumulate(
          weights + c * filters_per_channel, num_filters, input_size,
          input_per_channel + cb0 * input_size, batch_size, scratch + cb0 * num_filters);
    }
  } else if (tensor_utils::IsZeroVector(x, batch_size * channel_num * input_size)) {
    products = false;
  } else {
    TfLiteTensor* input_quantized_tensor;
    TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, kInputQuantizedTensor,
                                                &input_quantized_tensor));
    TfLiteTensor* scaling_factors_tensor;
    TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, kScalingFactorsTensor,
                                                &scaling_factors_tensor));
    // uint8 weights and their quantized inputs are the same bytes read as int8.
    int8_t* input_quantized = reinterpret_cast<int8_t*>(input_quantized_tensor->data.raw);
    float* scaling_factors = GetTensorData<float>(scaling_factors_tensor);
    const int8_t* weights = reinterpret_cast<const int8_t*>(weights_feature->data.raw_const);
    const float weights_feature_scale = weights_feature->params.scale;
    for (int b = 0; b < batch_size; ++b) {
      for (int c = 0; c < channel_num; ++c) {
        const size_t cb = static_cast<size_t>(c) * batch_size + b;
        float min_value, max_value;
        tensor_utils::SymmetricQuantizeFloats(
            x + (static_cast<size_t>(b) * channel_num + c) * input_size, input_size,
            input_quantized + cb * input_size, &min_value, &max_value, &scaling_factors[cb]);
        scaling_factors[cb] *= weights_feature_scale;
      }
    }
    for (int c = 0; c < channel_num; ++c) {
      const size_t cb0 = static_cast<size_t>(c) * batch_size;
      tensor_utils::MatrixBatchVectorMultiplyAccumulate(
          weights + c * filters_per_channel, num_filters, input_size,
          input_quantized + cb0 * input_size, scaling_factors + cb0, batch_size,
          scratch + cb0 * num_filters);
    }
  }
  if (products) {
    for (size_t cb = 0; cb < static_cast<size_t>(channel_num) * batch_size; ++cb) {
      float* state_cb = state + cb * state_row;
      for (int n = 0; n < num_filters; ++n) {
        state_cb[static_cast<size_t>(n) * memory_size + memory_size - 1] +=
            scratch[cb * num_filters + n];
      }
    }
  }

  filter_reduce_and_shift(*op_data, time_weights,
                          bias != nullptr ? GetTensorData<float>(bias) : nullptr, channel_num,
                          batch_size, num_filters, memory_size, state, scratch,
                          GetTensorData<float>(output));
  return kTfLiteOk;
}

}  // namespace svdf_3d

TfLiteRegistration* Register_SVDF_3D() {
  static TfLiteRegistration registration = [] {
    TfLiteRegistration r = {};
    r.init = svdf_3d::Init;
    r.free = svdf_3d::Free;
    r.prepare = svdf_3d::Prepare;
    r.invoke = svdf_3d::Eval;
    return r;
  }();
  return &registration;
}

}  // namespace voxlet
