// Access to the members that schema tables describe: scalar loads and stores by
// ScalarType, pointer members, and the length rules of in-place arrays. Shared
// by the reader, the writer and the voxlet tool.
#ifndef VOXLET_STRUCTS_FIELD_ACCESS_H_
#define VOXLET_STRUCTS_FIELD_ACCESS_H_

#include <cstdint>
#include <cstring>

#include "voxlet/structs/schema.h"

namespace voxlet {

inline uint8_t* member_address(void* record, const FieldSchema& f) {
  return static_cast<uint8_t*>(record) + f.offset;
}
inline const uint8_t* member_address(const void* record, const FieldSchema& f) {
  return static_cast<const uint8_t*>(record) + f.offset;
}

// Integer value of an integer scalar member, sign-extended by its type.
// Unsigned 64-bit values above INT64_MAX come back wrapped; callers that need
// them use load_scalar_bits.
int64_t load_integer(const void* p, ScalarType t);

// The member's bits zero-extended to 64 (a float member gives its IEEE bits).
uint64_t load_scalar_bits(const void* p, ScalarType t);

// Stores the low bits of `bits` into a member of type t (bool members get
// bits != 0).
void store_scalar_bits(void* p, ScalarType t, uint64_t bits);

// Float value of a float32 member.
inline float load_float(const void* p) {
  float v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Whether an integer value fits a wire type.
bool integer_fits(int64_t value, ScalarType wire);

// Pointer members (optional nested, struct arrays, in-place arrays).
inline void* load_pointer(const void* p) {
  void* v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void store_pointer(void* p, const void* v) { memcpy(p, &v, sizeof v); }

// Count-like value of an integer member: false when negative.
bool load_count(const void* p, ScalarType t, uint64_t* out);

// Index of the field with wire id `id`, or -1.
int field_index(const StructSchema& s, uint8_t id);

// Element count, element size and byte length of an in-place array as the
// record's length fields give them. False when a length field is negative;
// the length saturates at UINT64_MAX when the product does not fit.
struct InPlaceLength {
  uint64_t count;
  uint64_t element_size;
  uint64_t bytes;
};
bool inplace_length(const StructSchema& s, const FieldSchema& f, const void* record,
                    InPlaceLength* out);

// Padding bytes after an in-place array of `count` elements.
inline uint64_t inplace_padding(const FieldSchema& f, uint64_t count, uint64_t element_size) {
  if (f.padding_unit <= 1) return 0;
  uint64_t u = f.padding_unit;
  return ((u - count % u) % u) * element_size;
}

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_FIELD_ACCESS_H_
