// LSTM, full kernel, float: one time step per evaluation.
//
// Inputs (C cells, O outputs, B batch, I input size; "opt." = optional, -1):
//   0 input [B, I]
//   1-4  input_to_{input (opt.), forget, cell, output}_weights [C, I]
//   5-8  recurrent_to_{input (opt.), forget, cell, output}_weights [C, O]
//   9-11 cell_to_{input, forget, output}_weights [C] (opt., peephole)
//   12-15 {input (opt.), forget, cell, output}_gate_bias [C]
//   16 projection_weights [O, C] (opt.), 17 projection_bias [O] (opt.)
//   18 output_state (variable, B * O), 19 cell_state (variable, B * C)
//   20-23 {input, forget, cell, output}_layer_norm_coefficients [C] (opt.;
//         24-input form only; forget's presence switches layer norm on)
// Output 0: [B, O]. Without input-gate weights the cell is CIFG (coupled
// input and forget gates: i = 1 - f).
//
// Per gate z: acc = bias (0 with layer norm) + W_xz x + W_hz h_prev
// (+ peephole w_cz * c, with c_prev for i and f and the new c for o); with
// layer norm acc = LN(acc) * ln_z + bias. i, f, o = sigmoid(acc); g =
// act(acc_g) with the fused activation. c = f * c_prev + i * g, clipped to
// +-cell_clip when cell_clip > 0; h = o * act(c), projected (W_proj h +
// proj_bias, clipped to +-proj_clip when proj_clip > 0) when projection
// weights exist. h goes to the output and the output state. Only float
// weights and the full kernel are supported.
#include <cstdint>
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
namespace lstm {

// Positions in node->inputs. They follow the operand order of the model, so changing a value would
// make the kernel read a different operand.
constexpr int kInputTensor = 0;
constexpr int kInputToInputWeightsTensor = 1;
constexpr int kInputToForgetWeightsTensor = 2;
constexpr int kInputToCellWeightsTensor = 3;
constexpr int kInputToOutputWeightsTensor = 4;
constexpr int kRecurrentToInputWeightsTensor = 5;
constexpr int kRecurrentToForgetWeightsTensor = 6;
constexpr int kRecurrentToCellWeightsTensor = 7;
constexpr int kRecurrentToOutputWeightsTensor = 8;
constexpr int kCellToInputWeightsTensor = 9;
constexpr int kCellToForgetWeightsTensor = 10;
constexpr int kCellToOutputWeightsTensor = 11;
constexpr int kInputGateBiasTensor = 12;
constexpr int kForgetGateBiasTensor = 13;
constexpr int kCellGateBiasTensor = 14;
constexpr int kOutputGateBiasTensor = 15;
constexpr int kProjectionWeightsTensor = 16;
constexpr int kProjectionBiasTensor = 17;
constexpr int kOutputStateTensor = 18;
constexpr int kCellStateTensor = 19;
// This and the next three positions exist only in the 24-input form, so they are looked up through
// Optional.
constexpr int kInputLayerNormCoefficientsTensor = 20;
constexpr int kForgetLayerNormCoefficientsTensor = 21;
constexpr int kCellLayerNormCoefficientsTensor = 22;
constexpr int kOutputLayerNormCoefficientsTensor = 23;
// A position in node->outputs, unlike the constants above.
constexpr int kOutputTensor = 0;

// A position in node->temporaries. One tensor holds all the working buffers, and Eval splits it
// up.
constexpr int kScratchBuffer = 0;
constexpr int kNumTemporaries = 1;

// Per-node state: Init creates it, Prepare fills in the flags and sizes, and Eval only reads it.
// Eval does not derive sizes again, so a shape change has to go through Prepare.
struct OpData {
  // Context index of the tensor reserved in Init. An index is kept rather than a pointer because
  // adding tensors can move the context's array.
  int scratch_tensor_index;
  // Set when the input-to-input weights are omitted; there is then no input gate buffer in the
  // scratch tensor.
  bool use_cifg;
  // Decided by the cell-to-forget weights; Prepare makes the other peephole weights agree.
  bool use_peephole;
  bool use_projection;
  bool use_layer_norm;
  // n_batch and n_input come from the input's shape, n_cell from the rows of the input-to-output
  // weights and n_output from the columns of the recurrent-to-output weights.
  int n_batch;
  int n_input;
  int n_cell;
  int n_output;
};

// Reserves the scratch tensor once per node, so that repeated Prepare calls resize the same tensor
// instead of adding more.
void* Init(TfLiteContext* context, const char*, size_t) {
  auto* data = new (std::nothrow) OpData();
  if (data == nullptr) return TfLiteKernelInitFailed();
  if (context->AddTensors(context, kNumTemporaries, &data->scratch_tensor_index) != kTfLiteOk) {
    // The failure marker is returned in place of data, so this is the last chance to release it.
    delete data;
    return TfLiteKernelInitFailed();
  }
  return data;
}

void Free(TfLiteContext*, void* buffer) { delete static_cast<OpData*>(buffer); }

// Gives null both for an omitted operand and for a position past the list, such as 20 to 23 in the
// 20-input form.
const TfLiteTensor* Optional(TfLiteContext* context, TfLiteNode* node, int index) {
  return index < node->inputs->size ? GetOptionalInputTensor(context, node, index) : nullptr;
}

// A float32 tensor of shape [d0] (d1 < 0) or [d0, d1].
TfLiteStatus CheckShape(TfLiteContext* context, const TfLiteTensor* t, int d0, int d1) {
  TF_LITE_ENSURE_TYPES_EQ(context, t->type, kTfLiteFloat32);
  // A negative d1 asks for a vector. The rank is checked before any dimension is read, so a tensor
  // of the wrong rank fails here.
  if (d1 < 0) {
    TF_LITE_ENSURE_EQ(context, NumDimensions(t), 1);
    TF_LITE_ENSURE_EQ(context, t->dims->data[0], d0);
  } else {
    TF_LITE_ENSURE_EQ(context, NumDimensions(t), 2);
    TF_LITE_ENSURE_EQ(context, t->dims->data[0], d0);
    TF_LITE_ENSURE_EQ(context, t->dims->data[1], d1);
  }
  return kTfLiteOk;
}

// A missing operand is an error here, reported by GetInputSafe, whereas CheckOptional accepts it.
TfLiteStatus CheckRequired(TfLiteContext* context, TfLiteNode* node, int index, int d0, int d1) {
  const TfLiteTensor* t;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, index, &t));
  return CheckShape(context, t, d0, d1);
}

// Absence passes, but an operand that is present still needs the right type and shape.
TfLiteStatus CheckOptional(TfLiteContext* context, TfLiteNode* node, int index, int d0, int d1) {
  const TfLiteTensor* t = Optional(context, node, index);
  return t == nullptr ? kTfLiteOk : CheckShape(context, t, d0, d1);
}

// Derives the sizes, checks the operands against them, then sizes the output and scratch tensors
// and records the result in OpData. Eval uses its pointers and sizes without checking them, so a
// new operand needs its check here.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<TfLiteLSTMParams*>(node->builtin_data);
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE(context, params != nullptr && data != nullptr);
  TF_LITE_ENSURE_EQ(context, params->kernel_type, kTfLiteLSTMFullKernel);
  TF_LITE_ENSURE(context, node->inputs->size == 20 || node->inputs->size == 24);
  TF_LITE_ENSURE_EQ(context, node->outputs->size, 1);

  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kInputTensor, &input));
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE(context, input->dims->size > 1);
  const int n_batch = input->dims->data[0];
  const int n_input = input->dims->data[1];

  // The output gate exists in every variant, with or without CIFG, so its two weight matrices
  // supply n_cell and n_output. Their ranks are checked before the dimensions are read.
  const TfLiteTensor* input_to_output_weights;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kInputToOutputWeightsTensor,
                                          &input_to_output_weights));
  TF_LITE_ENSURE_EQ(context, NumDimensions(input_to_output_weights), 2);
  const int n_cell = input_to_output_weights->dims->data[0];
  const TfLiteTensor* recurrent_to_output_weights;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kRecurrentToOutputWeightsTensor,
                                          &recurrent_to_output_weights));
  TF_LITE_ENSURE_EQ(context, NumDimensions(recurrent_to_output_weights), 2);
  const int n_output = recurrent_to_output_weights->dims->data[1];

  // Zero means no clipping. NaN is rejected as well, because the comparison is false for it.
  TF_LITE_ENSURE(context, params->cell_clip >= 0);
  TF_LITE_ENSURE(context, params->proj_clip >= 0);

  // Weights: float only (the hybrid kernel is not provided).
  for (int index : {kInputToForgetWeightsTensor, kInputToCellWeightsTensor,
                    kInputToOutputWeightsTensor}) {
    // This also covers the matrix that n_cell came from, whose type and column count have not been
    // checked so far.
    TF_LITE_ENSURE_OK(context, CheckRequired(context, node, index, n_cell, n_input));
  }
  for (int index : {kRecurrentToForgetWeightsTensor, kRecurrentToCellWeightsTensor,
                    kRecurrentToOutputWeightsTensor}) {
    TF_LITE_ENSURE_OK(context, CheckRequired(context, node, index, n_cell, n_output));
  }
  const TfLiteTensor* input_to_input_weights = Optional(context, node, kInputToInputWeightsTensor);
  const TfLiteTensor* recurrent_to_input_weights =
      Optional(context, node, kRecurrentToInputWeightsTensor);
  // Both input gate matrices must be present or both absent; with only one, Eval would multiply by
  // a null matrix.
  TF_LITE_ENSURE(context, (input_to_input_weights == nullptr) ==
                              (recurrent_to_input_weights == nullptr));
  const bool use_cifg = input_to_input_weights == nullptr;
  TF_LITE_ENSURE_OK(context,
                    CheckOptional(context, node, kInputToInputWeightsTensor, n_cell, n_input));
  TF_LITE_ENSURE_OK(context,
                    CheckOptional(context, node, kRecurrentToInputWeightsTensor, n_cell, n_output));

  const TfLiteTensor* cell_to_input = Optional(context, node, kCellToInputWeightsTensor);
  const TfLiteTensor* cell_to_forget = Optional(context, node, kCellToForgetWeightsTensor);
  const TfLiteTensor* cell_to_output = Optional(context, node, kCellToOutputWeightsTensor);
  // The forget peephole decides for the node, and the output peephole has to match it.
  const bool use_peephole = cell_to_forget != nullptr;
  TF_LITE_ENSURE(context, (cell_to_output != nullptr) == use_peephole);
  // With CIFG no input gate is computed, so its peephole may be present or absent; the loop below
  // still checks its shape.
  if (!use_cifg) TF_LITE_ENSURE(context, (cell_to_input != nullptr) == use_peephole);
  for (int index : {kCellToInputWeightsTensor, kCellToForgetWeightsTensor,
                    kCellToOutputWeightsTensor}) {
    TF_LITE_ENSURE_OK(context, CheckOptional(context, node, index, n_cell, -1));
  }

  const TfLiteTensor* input_gate_bias = Optional(context, node, kInputGateBiasTensor);
  // The input gate bias must exist exactly when the input gate does.
  TF_LITE_ENSURE(context, (input_gate_bias == nullptr) == use_cifg);
  TF_LITE_ENSURE_OK(context, CheckOptional(context, node, kInputGateBiasTensor, n_cell, -1));
  for (int index : {kForgetGateBiasTensor, kCellGateBiasTensor, kOutputGateBiasTensor}) {
    TF_LITE_ENSURE_OK(context, CheckRequired(context, node, index, n_cell, -1));
  }

  const TfLiteTensor* projection_weights = Optional(context, node, kProjectionWeightsTensor);
  const TfLiteTensor* projection_bias = Optional(context, node, kProjectionBiasTensor);
  const bool use_projection = projection_weights != nullptr;
  // A projection bias is only read together with projection weights, so one on its own is refused.
  TF_LITE_ENSURE(context, projection_bias == nullptr || use_projection);
  // The matrix has n_output rows and n_cell columns, since it maps the cell output to the node's
  // output.
  TF_LITE_ENSURE_OK(context,
                    CheckOptional(context, node, kProjectionWeightsTensor, n_output, n_cell));
  TF_LITE_ENSURE_OK(context, CheckOptional(context, node, kProjectionBiasTensor, n_output, -1));
  // Without a projection the cell output is the output.
  if (!use_projection) TF_LITE_ENSURE_EQ(context, n_output, n_cell);

  const bool use_layer_norm =
      Optional(context, node, kForgetLayerNormCoefficientsTensor) != nullptr;
  if (use_layer_norm) {
    // With layer norm on, the input gate needs coefficients exactly when that gate exists.
    TF_LITE_ENSURE(context,
                   (Optional(context, node, kInputLayerNormCoefficientsTensor) == nullptr) ==
                       use_cifg);
    TF_LITE_ENSURE_OK(context, CheckOptional(context, node, kInputLayerNormCoefficientsTensor,
                                             n_cell, -1));
    for (int index : {kForgetLayerNormCoefficientsTensor, kCellLayerNormCoefficientsTensor,
                      kOutputLayerNormCoefficientsTensor}) {
      TF_LITE_ENSURE_OK(context, CheckRequired(context, node, index, n_cell, -1));
    }
  } else {
    // Coefficients without those of the forget gate are refused; otherwise they would be silently
    // ignored.
    TF_LITE_ENSURE(context, Optional(context, node, kInputLayerNormCoefficientsTensor) == nullptr &&
                                Optional(context, node, kCellLayerNormCoefficientsTensor) == nullptr &&
                                Optional(context, node, kOutputLayerNormCoefficientsTensor) == nullptr);
  }

  // Both states must be variable tensors, because Eval reads the previous step's values from them
  // and writes the new ones back.
  TfLiteTensor* output_state = GetVariableInput(context, node, kOutputStateTensor);
  TF_LITE_ENSURE(context, output_state != nullptr);
  TF_LITE_ENSURE_TYPES_EQ(context, output_state->type, kTfLiteFloat32);
  // Only the element count is compared, so the state may have any rank. The product is taken in 64
  // bits to avoid int overflow.
  TF_LITE_ENSURE(context, NumElements(output_state) == int64_t{n_batch} * n_output);
  TfLiteTensor* cell_state = GetVariableInput(context, node, kCellStateTensor);
  TF_LITE_ENSURE(context, cell_state != nullptr);
  TF_LITE_ENSURE_TYPES_EQ(context, cell_state->type, kTfLiteFloat32);
  TF_LITE_ENSURE(context, NumElements(cell_state) == int64_t{n_batch} * n_cell);

  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, kOutputTensor, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
  TF_LITE_ENSURE_OK(context, compat::ResizeIfNeeded(context, output, {n_batch, n_output}));

  // Gate buffers i (unless CIFG), f, g, o and the cell output, [B, C] each.
  // n_batch * n_cell <= NumElements(cell_state) < 2^31 and 5 * that is
  // checked by the resize.
  TF_LITE_ENSURE_OK(context, compat::SetTemporaries(context, node, data->scratch_tensor_index,
                                                    kNumTemporaries));
  TfLiteTensor* scratch;
  // Arena memory does not carry values from one evaluation to the next, so Eval writes each buffer
  // before reading it.
  TF_LITE_ENSURE_OK(context, compat::PrepareTemporary(context, node, kScratchBuffer,
                                                      kTfLiteFloat32, kTfLiteArenaRw, &scratch));
  // For n_cell = 4 this is 16 columns with CIFG and 20 without.
  const int64_t scratch_cols = static_cast<int64_t>(n_cell) * (use_cifg ? 4 : 5);
  // Makes the cast to int in the resize below lossless.
  TF_LITE_ENSURE(context, scratch_cols < (int64_t{1} << 31));
  TF_LITE_ENSURE_OK(context, compat::ResizeIfNeeded(context, scratch,
                                                    {n_batch, static_cast<int>(scratch_cols)}));

  // Stored only after every check and resize has succeeded, so a failed Prepare leaves the earlier
  // values in place.
  data->use_cifg = use_cifg;
  data->use_peephole = use_peephole;
  data->use_projection = use_projection;
  data->use_layer_norm = use_layer_norm;
  data->n_batch = n_batch;
  data->n_input = n_input;
  data->n_cell = n_cell;
  data->n_output = n_output;
  return kTfLiteOk;
}

// Null for an absent operand, since GetTensorData passes a null tensor through.
const float* Data(TfLiteContext* context, TfLiteNode* node, int index) {
  return GetTensorData<float>(Optional(context, node, index));
}

// One gate's pre-activation for all batches into acc [B, C]; `cell` is the
// cell state its peephole looks at.
void GatePreActivation(const OpData& d, const float* x, bool x_is_zero, const float* h_prev,
                       const float* w_x, const float* w_h, const float* w_c, const float* bias,
                       const float* ln, const float* cell, float* acc) {
  const int b = d.n_batch;
  const int c = d.n_cell;
  // With layer norm the bias has to wait until after the normalization, which would otherwise
  // subtract its mean and rescale it. Without layer norm it can seed the accumulator directly.
  if (d.use_layer_norm) {
    tensor_utils::ZeroVector(acc, b * c);
  } else {
    tensor_utils::VectorBatchVectorAssign(bias, c, b, acc);
  }
  // An all-zero input adds nothing with finite weights, so the matrix pass is skipped.
  if (!x_is_zero) tensor_utils::MatrixBatchVectorMultiplyAccumulate(w_x, c, d.n_input, x, b, acc);
  tensor_utils::MatrixBatchVectorMultiplyAccumulate(w_h, c, d.n_output, h_prev, b, acc);
  // Peephole weights are a vector, one per cell: each cell's state reaches only its own gate
  // value.
  if (w_c != nullptr) tensor_utils::VectorBatchVectorCwiseProductAccumulate(w_c, c, cell, b, acc);
  if (d.use_layer_norm) {
    // The order matters: normalize each batch row, scale by the coefficients, then add the bias.
    // All three steps run in place on acc.
    tensor_utils::MeanStddevNormalization(acc, acc, c, b);
    tensor_utils::VectorBatchVectorCwiseProduct(ln, c, acc, b, acc);
    tensor_utils::VectorBatchVectorAdd(bias, c, b, acc);
  }
}

// Computes one step while updating the states in place, so the order is fixed. The input, forget
// and cell gates read the old h and the old cell state; then the cell state is updated; the output
// gate reads the new cell state but still the old h; only then is h overwritten and copied to the
// output.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* params = static_cast<TfLiteLSTMParams*>(node->builtin_data);
  const OpData& d = *static_cast<OpData*>(node->user_data);
  const int bc = d.n_batch * d.n_cell;
  const float* x = Data(context, node, kInputTensor);
  // Points into the output state itself, so it holds the previous step's output until the
  // projection or copy near the end.
  float* h = GetTensorData<float>(GetVariableInput(context, node, kOutputStateTensor));
  float* cell = GetTensorData<float>(GetVariableInput(context, node, kCellStateTensor));
  float* scratch = GetTensorData<float>(GetTemporary(context, node, kScratchBuffer));
  // The scratch tensor is cut into consecutive blocks of bc floats. With 2 batches and 3 cells, bc
  // is 6 and the blocks start at 0, 6, 12, 18 and 24. The input gate comes last, so with CIFG the
  // tensor is just one block shorter.
  float* forget_gate = scratch;
  float* cell_gate = scratch + bc;
  float* output_gate = scratch + 2 * static_cast<size_t>(bc);
  float* cell_output = scratch + 3 * static_cast<size_t>(bc);
  float* input_gate = d.use_cifg ? nullptr : scratch + 4 * static_cast<size_t>(bc);
  // Tested once for all gates. A single nonzero value in any batch turns the shortcut off for the
  // whole batch.
  const bool x_is_zero = tensor_utils::IsZeroVector(x, d.n_batch * d.n_input);
  const bool peephole = d.use_peephole;
  const bool ln = d.use_layer_norm;

  if (!d.use_cifg) {
    GatePreActivation(d, x, x_is_zero, h, Data(context, node, kInputToInputWeightsTensor),
                      Data(context, node, kRecurrentToInputWeightsTensor),
                      peephole ? Data(context, node, kCellToInputWeightsTensor) : nullptr,
                      Data(context, node, kInputGateBiasTensor),
                      ln ? Data(context, node, kInputLayerNormCoefficientsTensor) : nullptr, cell,
                      input_gate);
    // The sigmoid runs in place over all batches, leaving gate values between 0 and 1.
    tensor_utils::ApplySigmoidToVector(input_gate, bc, input_gate);
  }
  GatePreActivation(d, x, x_is_zero, h, Data(context, node, kInputToForgetWeightsTensor),
                    Data(context, node, kRecurrentToForgetWeightsTensor),
                    peephole ? Data(context, node, kCellToForgetWeightsTensor) : nullptr,
                    Data(context, node, kForgetGateBiasTensor),
                    ln ? Data(context, node, kForgetLayerNormCoefficientsTensor) : nullptr, cell,
                    forget_gate);
  tensor_utils::ApplySigmoidToVector(forget_gate, bc, forget_gate);
  // The cell gate has no peephole, so null weights are passed and the cell argument goes unread.
  GatePreActivation(d, x, x_is_zero, h, Data(context, node, kInputToCellWeightsTensor),
                    Data(context, node, kRecurrentToCellWeightsTensor), nullptr,
                    Data(context, node, kCellGateBiasTensor),
                    ln ? Data(context, node, kCellLayerNormCoefficientsTensor) : nullptr, cell,
                    cell_gate);
  // Uses the node's fused activation instead of the sigmoid. Working in place matters here,
  // because None leaves the buffer untouched.
  tensor_utils::ApplyActivationToVector(cell_gate, bc, params->activation, cell_gate);

  // c = f * c_prev + i * g (CIFG: i = 1 - f).
  tensor_utils::VectorVectorCwiseProduct(forget_gate, cell, bc, cell);
  // At this point cell already holds f * c_prev, and the old cell state is gone; both gates that
  // look at it had to be finished before.
  if (d.use_cifg) {
    // The forget gate is not needed any more: reuse it for 1 - f.
    tensor_utils::Sub1Vector(forget_gate, bc, forget_gate);
    // For f = 0.75, c_prev = 2 and g = 0.4, cell holds 1.5 and gains 0.25 * 0.4, which gives 1.6.
    tensor_utils::VectorVectorCwiseProductAccumulate(forget_gate, cell_gate, bc, cell);
  } else {
    tensor_utils::VectorVectorCwiseProductAccumulate(input_gate, cell_gate, bc, cell);
  }
  // Clipping comes before the output gate, so its peephole, the cell output and the stored state
  // all see the clipped values.
  if (params->cell_clip > 0.0f) tensor_utils::CwiseClipping(cell, bc, params->cell_clip);

  // Here cell is the updated state, while h is still the previous step's output.
  GatePreActivation(d, x, x_is_zero, h, Data(context, node, kInputToOutputWeightsTensor),
                    Data(context, node, kRecurrentToOutputWeightsTensor),
                    peephole ? Data(context, node, kCellToOutputWeightsTensor) : nullptr,
                    Data(context, node, kOutputGateBiasTensor),
                    ln ? Data(context, node, kOutputLayerNormCoefficientsTensor) : nullptr, cell,
                    output_gate);
  tensor_utils::ApplySigmoidToVector(output_gate, bc, output_gate);

  // m = o * act(c).
  memcpy(cell_output, cell, sizeof(float) * static_cast<size_t>(bc));
  // The activation works on a copy, because the cell state has to stay unactivated for the next
  // step. With None the copy already is the result.
  tensor_utils::ApplyActivationToVector(cell_output, bc, params->activation, cell_output);
  tensor_utils::VectorVectorCwiseProduct(output_gate, cell_output, bc, cell_output);

  const int bo = d.n_batch * d.n_output;
  // From here on h is overwritten; nothing below needs the previous output any more.
  if (d.use_projection) {
    const float* projection_bias = Data(context, node, kProjectionBiasTensor);
    // The projection product accumulates, so h must first be set to the bias or to zero, or the
    // previous step's output would leak into the sum.
    if (projection_bias != nullptr) {
      tensor_utils::VectorBatchVectorAssign(projection_bias, d.n_output, d.n_batch, h);
    } else {
      tensor_utils::ZeroVector(h, bo);
    }
    tensor_utils::MatrixBatchVectorMultiplyAccumulate(
        Data(context, node, kProjectionWeightsTensor), d.n_output, d.n_cell, cell_output,
        d.n_batch, h);
    // The projection is clipped in the state buffer, so the output and the next step get the same
    // limited values.
    if (params->proj_clip > 0.0f) tensor_utils::CwiseClipping(h, bo, params->proj_clip);
  } else {
    // Prepare required n_output == n_cell for this case, so bo equals bc and the copy covers all
    // of cell_output.
    memcpy(h, cell_output, sizeof(float) * static_cast<size_t>(bo));
  }
  // The output gets its own copy, since h has to remain in the state tensor for the next
  // evaluation.
  memcpy(GetTensorData<float>(GetOutput(context, node, kOutputTensor)), h,
         sizeof(float) * static_cast<size_t>(bo));
  return kTfLiteOk;
}

}  // namespace lstm

// Returns the address of a function-local static, built on the first call. The pointer stays valid
// for the life of the program, and every caller shares the same object.
TfLiteRegistration* Register_LSTM() {
  static TfLiteRegistration r = [] {
    // Value initialization leaves the fields not set below at zero or null.
    TfLiteRegistration reg = {};
    reg.init = lstm::Init;
    reg.free = lstm::Free;
    reg.prepare = lstm::Prepare;
    reg.invoke = lstm::Eval;
    return reg;
  }();
  return &r;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
