/*
 * Computes how many bytes a tensor needs from its element type and shape, rejecting bad shapes and
 * oversized results. ByteSize combines the element width with the checked element count, and
 * outputs are written only on success.
 */
#include "compat/tflite/runtime/tensor_size.h"

namespace tflite {
namespace compat {

size_t ElementSize(TfLiteType type) {
  switch (type) {
    case kTfLiteFloat32: return 4;
    case kTfLiteInt32: return 4;
    case kTfLiteUInt8: return 1;
    case kTfLiteInt64: return 8;
    case kTfLiteBool: return 1;
    case kTfLiteInt16: return 2;
    case kTfLiteComplex64: return 8;
    case kTfLiteInt8: return 1;
    case kTfLiteFloat16: return 2;
    case kTfLiteFloat64: return 8;
    case kTfLiteComplex128: return 16;
    case kTfLiteUInt64: return 8;
    case kTfLiteUInt32: return 4;
    case kTfLiteUInt16: return 2;
    case kTfLiteBFloat16: return 2;
    case kTfLiteFloat8E4M3FN: return 1;
    case kTfLiteFloat8E5M2: return 1;
    // Types without a fixed element width, such as strings, give 0, which ByteSize treats as
    // failure.
    default: return 0;
  }
}

// Empty dims describe a scalar and give 1, while a zero dimension gives 0 and still succeeds.
// Checking the limit after each factor stops {65536, 65536} at 2^32.
bool ElementCount(const TfLiteIntArray* dims, uint64_t* count) {
  if (dims == nullptr) return false;
  uint64_t n = 1;
  for (int i = 0; i < dims->size; ++i) {
    if (dims->data[i] < 0) return false;
    // n <= kMaxTensorElements < 2^31 and a dimension < 2^31: the product fits.
    n *= static_cast<uint64_t>(dims->data[i]);
    if (n > kMaxTensorElements) return false;
  }
  *count = n;
  return true;
}

bool ByteSize(TfLiteType type, const TfLiteIntArray* dims, size_t* bytes) {
  uint64_t count = 0;
  size_t element = ElementSize(type);
  if (element == 0 || !ElementCount(dims, &count)) return false;
  // For float32 {2, 3, 4} this is 24 * 4 = 96. The count is below 2^31 and an element at most 16
  // bytes, so the product cannot overflow.
  uint64_t total = count * element;
  if (total > kMaxTensorBytes) return false;
  *bytes = static_cast<size_t>(total);
  return true;
}

}  // namespace compat
}  // namespace tflite
