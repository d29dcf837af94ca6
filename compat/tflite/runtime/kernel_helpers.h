// Small helpers shared by the compact runtime's built-in kernels.
#ifndef COMPAT_TFLITE_RUNTIME_KERNEL_HELPERS_H_
#define COMPAT_TFLITE_RUNTIME_KERNEL_HELPERS_H_

#include <initializer_list>

#include "tensorflow/lite/core/c/common.h"

namespace tflite {
namespace compat {

// Resizes `tensor` to `dims` unless it already has that shape.
TfLiteStatus ResizeIfNeeded(TfLiteContext* context, TfLiteTensor* tensor,
                            std::initializer_list<int> dims);
// The same with the shape of `like`.
TfLiteStatus ResizeLike(TfLiteContext* context, TfLiteTensor* tensor, const TfLiteIntArray* like);

// Makes node->temporaries the `count` tensors from `first_index` on.
TfLiteStatus SetTemporaries(TfLiteContext* context, TfLiteNode* node, int first_index, int count);

// A temporary of the node (position k) with its type and allocation set.
TfLiteStatus PrepareTemporary(TfLiteContext* context, TfLiteNode* node, int k, TfLiteType type,
                              TfLiteAllocationType allocation, TfLiteTensor** tensor);

}  // namespace compat
}  // namespace tflite

#endif  // COMPAT_TFLITE_RUNTIME_KERNEL_HELPERS_H_
