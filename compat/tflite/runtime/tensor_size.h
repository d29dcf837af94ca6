// Element and byte sizes of tensors in the compact runtime, with the bounds
// that keep every size and index of a tensor inside int32 on 32-bit targets.
#ifndef COMPAT_TFLITE_RUNTIME_TENSOR_SIZE_H_
#define COMPAT_TFLITE_RUNTIME_TENSOR_SIZE_H_

#include <cstddef>
#include <cstdint>

#include "tensorflow/lite/core/c/common.h"

namespace tflite {
namespace compat {

// Largest element count and byte size of one tensor.
constexpr uint64_t kMaxTensorElements = 0x7FFFFFFF;
constexpr uint64_t kMaxTensorBytes = 0x7FFFFFFF;
// Largest total of the planned tensor memory of one interpreter: far above
// what the library's streaming models need (tens of kilobytes), low enough
// that a hostile shape cannot make an interpreter take the device's memory.
constexpr uint64_t kMaxArenaBytes = uint64_t{64} << 20;

// Bytes per element of the types the runtime can place in its memory; 0 for
// the rest (strings, resources, variants, sub-byte types, no type).
size_t ElementSize(TfLiteType type);

// Element count of `dims` (1 for rank 0). False for null dims, a negative
// dimension or more than kMaxTensorElements elements.
bool ElementCount(const TfLiteIntArray* dims, uint64_t* count);

// Bytes of a tensor of `type` and `dims`. False when the count fails, the
// type has no fixed element size or the size exceeds kMaxTensorBytes.
bool ByteSize(TfLiteType type, const TfLiteIntArray* dims, size_t* bytes);

}  // namespace compat
}  // namespace tflite

#endif  // COMPAT_TFLITE_RUNTIME_TENSOR_SIZE_H_
