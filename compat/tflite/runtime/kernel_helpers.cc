/*
 * Shapes output tensors and sets up scratch tensors for kernels, skipping the resize when a shape
 * already matches. A kernel first gives its node a list of temporaries, then fetches each by
 * position to set its type and allocation, and then resizes it, since the byte size depends on the
 * type. Failures come back as a status for the caller to pass on.
 */
#include "compat/tflite/runtime/kernel_helpers.h"

#include "tensorflow/lite/kernels/kernel_util.h"

namespace tflite {
namespace compat {

TfLiteStatus ResizeIfNeeded(TfLiteContext* context, TfLiteTensor* tensor,
                            std::initializer_list<int> dims) {
  // TfLiteIntArrayEqualsArray treats a null array as equal to an empty list, so the null test
  // makes a tensor without dims get resized even for a scalar shape.
  if (TfLiteIntArrayEqualsArray(tensor->dims, static_cast<int>(dims.size()), dims.begin()) &&
      tensor->dims != nullptr) {
    return kTfLiteOk;
  }
  TfLiteIntArray* shape = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
  if (shape == nullptr) return kTfLiteError;
  int i = 0;
  for (int d : dims) shape->data[i++] = d;
  // ResizeTensor takes ownership of shape, so it is not freed here.
  return context->ResizeTensor(context, tensor, shape);
}

TfLiteStatus ResizeLike(TfLiteContext* context, TfLiteTensor* tensor, const TfLiteIntArray* like) {
  if (tensor->dims != nullptr && TfLiteIntArrayEqual(tensor->dims, like)) return kTfLiteOk;
  TfLiteIntArray* shape = TfLiteIntArrayCopy(like);
  if (shape == nullptr) return kTfLiteError;
  return context->ResizeTensor(context, tensor, shape);
}

// With first_index 7 and count 3 the list becomes 7, 8, 9. The old list is freed only once the new
// one exists, so a failed allocation leaves the node unchanged.
TfLiteStatus SetTemporaries(TfLiteContext* context, TfLiteNode* node, int first_index, int count) {
  TfLiteIntArray* temporaries = TfLiteIntArrayCreate(count);
  if (temporaries == nullptr) {
    TF_LITE_KERNEL_LOG(context, "Out of memory for the temporaries of a node.\n");
    return kTfLiteError;
  }
  for (int i = 0; i < count; ++i) temporaries->data[i] = first_index + i;
  TfLiteIntArrayFree(node->temporaries);
  node->temporaries = temporaries;
  return kTfLiteOk;
}

TfLiteStatus PrepareTemporary(TfLiteContext* context, TfLiteNode* node, int k, TfLiteType type,
                              TfLiteAllocationType allocation, TfLiteTensor** tensor) {
  TF_LITE_ENSURE_OK(context, GetTemporarySafe(context, node, k, tensor));
  (*tensor)->type = type;
  (*tensor)->allocation_type = allocation;
  return kTfLiteOk;
}

}  // namespace compat
}  // namespace tflite
