/*
 * Turns a node-relative position into a tensor of the context, by one of two paths. The quiet path
 * runs TensorIndex and then TensorAt and answers any failure with null; the Safe path runs
 * TensorAtSafe, which reports a bad position or index and returns an error status. The public
 * getters just choose the node's list and the path. Shape comparison and the float bounds of fused
 * activations sit beside them.
 */
#include "tensorflow/lite/kernels/kernel_util.h"

#include <limits>

namespace tflite {

namespace {

// Context tensor index of node list entry `position`, or -1.
int TensorIndex(const TfLiteIntArray* list, int position) {
  if (list == nullptr || position < 0 || position >= list->size) return -1;
  return list->data[position];
}

// The sign is tested before the cast to size_t, so the -1 from TensorIndex yields null.
TfLiteTensor* TensorAt(const TfLiteContext* context, int tensor_index) {
  if (tensor_index < 0 || static_cast<size_t>(tensor_index) >= context->tensors_size) {
    return nullptr;
  }
  // A context without a direct tensor array is asked through its GetTensor callback.
  if (context->tensors != nullptr) return &context->tensors[tensor_index];
  return context->GetTensor(context, tensor_index);
}

// Leaves *tensor unwritten when the position or index is rejected; only the final lookup stores to
// it.
TfLiteStatus TensorAtSafe(const TfLiteContext* context, const TfLiteIntArray* list, int position,
                          TfLiteTensor** tensor) {
  // ReportError takes a non-const context, hence the cast.
  auto* ctx = const_cast<TfLiteContext*>(context);
  if (list == nullptr || position < 0 || position >= list->size) {
    ctx->ReportError(ctx, "Node has no tensor at position %d.\n", position);
    return kTfLiteError;
  }
  int index = list->data[position];
  // Tested before the range check, which would also reject the marker but with a less helpful
  // message.
  if (index == kTfLiteOptionalTensor) {
    ctx->ReportError(ctx, "Tensor at index %d was optional but was expected\n", position);
    return kTfLiteError;
  }
  if (index < 0 || static_cast<size_t>(index) >= context->tensors_size) {
    ctx->ReportError(ctx, "Invalid tensor index %d (not in [0, %d))\n", index,
                     static_cast<int>(context->tensors_size));
    return kTfLiteError;
  }
  *tensor = TensorAt(context, index);
  return *tensor != nullptr ? kTfLiteOk : kTfLiteError;
}

}  // namespace

const TfLiteTensor* GetInput(const TfLiteContext* context, const TfLiteNode* node, int index) {
  return TensorAt(context, TensorIndex(node->inputs, index));
}

// The local starts as null, so *tensor is null after an error. GetOutputSafe and GetTemporarySafe
// pass the caller's pointer straight on and may leave it unchanged.
TfLiteStatus GetInputSafe(const TfLiteContext* context, const TfLiteNode* node, int index,
                          const TfLiteTensor** tensor) {
  TfLiteTensor* t = nullptr;
  TfLiteStatus status = TensorAtSafe(context, node->inputs, index, &t);
  *tensor = t;
  return status;
}

TfLiteTensor* GetMutableInput(const TfLiteContext* context, const TfLiteNode* node, int index) {
  return TensorAt(context, TensorIndex(node->inputs, index));
}

// Null covers both a missing input and one that is not variable, so callers cannot tell the two
// apart.
TfLiteTensor* GetVariableInput(TfLiteContext* context, const TfLiteNode* node, int index) {
  TfLiteTensor* t = GetMutableInput(context, node, index);
  return t != nullptr && t->is_variable ? t : nullptr;
}

const TfLiteTensor* GetOptionalInputTensor(const TfLiteContext* context, const TfLiteNode* node,
                                           int index) {
  return GetInput(context, node, index);
}

TfLiteTensor* GetOutput(TfLiteContext* context, const TfLiteNode* node, int index) {
  return TensorAt(context, TensorIndex(node->outputs, index));
}

TfLiteStatus GetOutputSafe(const TfLiteContext* context, const TfLiteNode* node, int index,
                           TfLiteTensor** tensor) {
  return TensorAtSafe(context, node->outputs, index, tensor);
}

TfLiteTensor* GetTemporary(TfLiteContext* context, const TfLiteNode* node, int index) {
  return TensorAt(context, TensorIndex(node->temporaries, index));
}

TfLiteStatus GetTemporarySafe(const TfLiteContext* context, const TfLiteNode* node, int index,
                              TfLiteTensor** tensor) {
  return TensorAtSafe(context, node->temporaries, index, tensor);
}

bool HaveSameShapes(const TfLiteTensor* a, const TfLiteTensor* b) {
  return TfLiteIntArrayEqual(a->dims, b->dims) != 0;
}

// Activations that are not plain clamps, such as tanh, take the default and get no bounds here.
void CalculateActivationRange(TfLiteFusedActivation activation, float* activation_min,
                              float* activation_max) {
  const float lowest = -std::numeric_limits<float>::infinity();
  const float highest = std::numeric_limits<float>::infinity();
  switch (activation) {
    case kTfLiteActRelu: *activation_min = 0.f; *activation_max = highest; break;
    case kTfLiteActRelu6: *activation_min = 0.f; *activation_max = 6.f; break;
    case kTfLiteActReluN1To1: *activation_min = -1.f; *activation_max = 1.f; break;
    default: *activation_min = lowest; *activation_max = highest; break;
  }
}

}  // namespace tflite
