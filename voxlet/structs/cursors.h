// Byte cursors of the tagged struct format.
//
// ByteSource reads from a buffer, ByteSink writes into one. Positions,
// alignments and paddings are all taken on `pos`, relative to the start of the
// buffer; buffers that hold in-place arrays are themselves 16-byte aligned, so
// relative and absolute alignment coincide.
#ifndef VOXLET_STRUCTS_CURSORS_H_
#define VOXLET_STRUCTS_CURSORS_H_

#include <cstdint>

namespace voxlet {

struct ByteSource {
  const uint8_t* data;  // start of the buffer
  uint32_t size;        // bytes in the buffer
  uint32_t pos;         // offset of the next byte to read
};

struct ByteSink {
  uint8_t* data;  // start of the buffer
  uint32_t size;  // capacity in bytes
  uint32_t pos;   // offset of the next byte to write
};

inline ByteSource byte_source(const void* data, uint32_t size) {
  return ByteSource{static_cast<const uint8_t*>(data), size, 0};
}
inline ByteSink byte_sink(void* data, uint32_t size) {
  return ByteSink{static_cast<uint8_t*>(data), size, 0};
}

// Pads with zero bytes up to `alignment` (on pos), then stores `length` bytes.
// Length 0 succeeds at once. An alignment whose low 16 bits are not a nonzero
// power of two aborts the process. A full sink, or one without room for gap
// and bytes, logs its out-of-memory line and gives 0; success gives 1.
int sink_write(const void* bytes, uint32_t length, uint32_t alignment, ByteSink* sink);

// Like sink_write without the zero-length shortcut: pads, then reserves
// `length` bytes (zero-filled when `zero` is 1) and returns their address, or
// null.
void* sink_reserve(uint32_t length, uint32_t alignment, int zero, ByteSink* sink);

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_CURSORS_H_
