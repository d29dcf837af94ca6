// The generic writer of the tagged struct format.
//
// write_struct writes a record of any described type: the count byte (header
// words + every field of the table), the magic and version numbers the type
// declares, then every field in table order (dependencies first), each as its
// id byte and its value:
//   scalar            little-endian at its wire width, alignment 1; a member
//                     value that does not fit the wire is refused
//   nested            the nested struct's encoding
//   optional nested   255 when null, else the nested encoding
//   selected          the encoding of the type the selector names
//   array of structs  the elements one after another
//   in-place array    nothing when its length is 0; else zero bytes up to the
//                     field's alignment, the bytes, and zero padding up to a
//                     whole number of padding units
// Failures log their message (a chain, innermost first, for nested ones) and
// give 0; the sink keeps whatever was written before.
#ifndef VOXLET_STRUCTS_WRITER_H_
#define VOXLET_STRUCTS_WRITER_H_

#include <cstdint>

#include "voxlet/structs/cursors.h"
#include "voxlet/structs/schema.h"

namespace voxlet {

// 1 on success, 0 on failure.
int write_struct(const StructSchema& schema, const void* record, ByteSink* sink);

// The number of bytes write_struct produces for `record` when the sink's
// position is `start` at the beginning (alignment gaps depend on it). Nothing
// is checked or logged; 0 when a length of the record cannot be represented.
uint32_t serialized_size(const StructSchema& schema, const void* record, uint32_t start);

template <typename T>
int write_struct(const T* record, ByteSink* sink) {
  return write_struct(*schema_for(record), record, sink);
}

template <typename T>
uint32_t serialized_size(const T* record, uint32_t start) {
  return serialized_size(*schema_for(record), record, start);
}

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_WRITER_H_
