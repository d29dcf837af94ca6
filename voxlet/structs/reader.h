// The generic reader of the tagged struct format.
//
// read_struct decodes one struct of any described type from a ByteSource,
// driven by the type's schema table (schema.h):
//
//   count byte          header words + fields that follow (an exhausted source
//                       reads as 0: every field takes its default)
//   magic, version      int16 each, for types that declare them
//   fields              id byte + value, in any order; a field another one
//                       depends on (length, count, selector) comes first
//
// Records come from the arena (alignment 16, zero-filled) when no destination
// is given; in-place arrays point into the source buffer, which must outlive
// the decoded tree. Every failure logs its fixed message (nested failures add
// one line per enclosing struct, innermost first) and gives null with *ok = 0;
// nothing is released, the caller releases the arena.
//
// Decoding in place: with an existing destination and an empty fixed-buffer
// arena, a read allocates nothing (any attempt fails with the arena's
// out-of-memory line).
#ifndef VOXLET_STRUCTS_READER_H_
#define VOXLET_STRUCTS_READER_H_

#include "voxlet/base/arena.h"
#include "voxlet/structs/cursors.h"
#include "voxlet/structs/schema.h"

namespace voxlet {

// Returns the record (the destination, or a new one from the arena) or null;
// *ok is 1 on success, 0 on failure. `ok` may be null.
void* read_struct(const StructSchema& schema, ByteSource* source, void* destination, int* ok,
                  Arena* arena);

// Typed form: read_struct(&source, &model, &ok, &arena) or
// read_struct<NeuralNetConfig>(&source, nullptr, &ok, &arena).
template <typename T>
T* read_struct(ByteSource* source, T* destination, int* ok, Arena* arena) {
  return static_cast<T*>(
      read_struct(*schema_for(static_cast<const T*>(nullptr)), source, destination, ok, arena));
}

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_READER_H_
