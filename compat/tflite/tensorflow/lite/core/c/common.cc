// Helpers of the C kernel interface: integer and float arrays, type names and
// the init-failure marker.
#include "tensorflow/lite/core/c/common.h"

#include <cstdlib>
#include <cstring>

extern "C" {

// A negative size counts as zero, so the result is never smaller than the header. With a 4-byte
// int, size 3 gives 4 + 12 = 16 bytes.
size_t TfLiteIntArrayGetSizeInBytes(int size) {
  return sizeof(TfLiteIntArray) + sizeof(int) * static_cast<size_t>(size < 0 ? 0 : size);
}

TfLiteIntArray* TfLiteIntArrayCreate(int size) {
  // 2^28 elements is far beyond any tensor rank or node arity and keeps the
  // byte count inside 32 bits.
  if (size < 0 || size > (1 << 28)) return nullptr;
  // The header and its elements share one block, so a single free releases both.
  auto* a = static_cast<TfLiteIntArray*>(malloc(TfLiteIntArrayGetSizeInBytes(size)));
  if (a == nullptr) return nullptr;
  a->size = size;
  return a;
}

int TfLiteIntArrayEqual(const TfLiteIntArray* a, const TfLiteIntArray* b) {
  // The pointer test comes first so that two nulls match; after it, a null on either side means
  // unequal, even against an array of size 0.
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return TfLiteIntArrayEqualsArray(a, b->size, b->data);
}

int TfLiteIntArrayEqualsArray(const TfLiteIntArray* a, int b_size, const int b_data[]) {
  // Unlike in TfLiteIntArrayEqual, null matches a list of size 0 here, and b_data is not read.
  if (a == nullptr) return b_size == 0;
  if (a->size != b_size) return 0;
  for (int i = 0; i < a->size; ++i) {
    if (a->data[i] != b_data[i]) return 0;
  }
  return 1;
}

TfLiteIntArray* TfLiteIntArrayCopy(const TfLiteIntArray* src) {
  if (src == nullptr) return nullptr;
  TfLiteIntArray* a = TfLiteIntArrayCreate(src->size);
  // A null result can also mean that the allocation failed, so callers with a non-null source
  // still have to check it.
  if (a != nullptr && src->size > 0) {
    memcpy(a->data, src->data, sizeof(int) * static_cast<size_t>(src->size));
  }
  return a;
}

void TfLiteIntArrayFree(TfLiteIntArray* a) { free(a); }

TfLiteFloatArray* TfLiteFloatArrayCreate(int size) {
  // With 4-byte floats this bound means at most 2^30 bytes plus the header, which fits in 32 bits.
  if (size < 0 || size > (1 << 28)) return nullptr;
  auto* a = static_cast<TfLiteFloatArray*>(
      malloc(sizeof(TfLiteFloatArray) + sizeof(float) * static_cast<size_t>(size)));
  if (a == nullptr) return nullptr;
  a->size = size;
  return a;
}

void TfLiteFloatArrayFree(TfLiteFloatArray* a) { free(a); }

const char* TfLiteTypeGetName(TfLiteType type) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a type added without a name.
  switch (type) {
    case kTfLiteNoType: return "NOTYPE";
    case kTfLiteFloat32: return "FLOAT32";
    case kTfLiteInt32: return "INT32";
    case kTfLiteUInt8: return "UINT8";
    case kTfLiteInt64: return "INT64";
    case kTfLiteString: return "STRING";
    case kTfLiteBool: return "BOOL";
    case kTfLiteInt16: return "INT16";
    case kTfLiteComplex64: return "COMPLEX64";
    case kTfLiteInt8: return "INT8";
    case kTfLiteFloat16: return "FLOAT16";
    case kTfLiteFloat64: return "FLOAT64";
    case kTfLiteComplex128: return "COMPLEX128";
    case kTfLiteUInt64: return "UINT64";
    case kTfLiteResource: return "RESOURCE";
    case kTfLiteVariant: return "VARIANT";
    case kTfLiteUInt32: return "UINT32";
    case kTfLiteUInt16: return "UINT16";
    case kTfLiteInt4: return "INT4";
    case kTfLiteBFloat16: return "BFLOAT16";
    case kTfLiteInt2: return "INT2";
    case kTfLiteUInt4: return "UINT4";
    case kTfLiteFloat8E4M3FN: return "FLOAT8E4M3FN";
    case kTfLiteFloat8E5M2: return "FLOAT8E5M2";
  }
  return "Unknown type";
}

void* TfLiteKernelInitFailed(void) {
  // Any address no kernel can return as its own data.
  static char marker;
  // The marker is static, so each call gives the same address and a caller can recognise it by
  // comparing pointers. It must not be passed to free.
  return &marker;
}

}  // extern "C"
