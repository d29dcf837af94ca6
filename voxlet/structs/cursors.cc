// Appends aligned data to a fixed buffer that the caller supplies. Both writers validate the
// alignment, measure the gap and the room, and only then touch the buffer and advance pos, so a
// refused request leaves the sink as it was. The buffer is never grown here.
#define VOXLET_UNIT "voxlet/structs/cursors"

#include "voxlet/structs/cursors.h"

#include <cstddef>
#include <cstring>

#include "voxlet/base/checks.h"
#include "voxlet/base/log.h"

namespace voxlet {

namespace {

void check_alignment(uint32_t alignment) {
  uint32_t low = alignment & 0xFFFFu;
  // Clearing the lowest set bit leaves zero only for a power of two: 24 & 23 is 16, so 24 is
  // rejected.
  if (low == 0 || (low & (low - 1)) != 0) {
    VOXLET_FATAL("Padding/Alignment value should be a power of 2.\n");
  }
}

// Room for the alignment gap and `length` bytes; logs the out-of-memory line
// when there is none. All arithmetic is in 64 bits, so no length can wrap it.
bool sink_make_room(uint32_t length, uint32_t alignment, ByteSink* sink, uint32_t* gap_out) {
  // With alignment 8, pos 13 gives 8 - 5 = 3, while pos 16 gives 8, which the outer modulo turns
  // into 0.
  uint32_t gap = (alignment - sink->pos % alignment) % alignment;
  uint64_t need = uint64_t{gap} + length;
  uint64_t avail = sink->pos < sink->size ? uint64_t{sink->size} - sink->pos : 0;
  // The zero test makes a full sink refuse even a zero-length reservation, whose need can be 0.
  if (avail == 0 || avail < need) {
    log_message("out of memory! size=%zu alignment=%zu avail=%zu need=%zu\n",
                static_cast<size_t>(length), static_cast<size_t>(alignment),
                static_cast<size_t>(avail),
                need > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(need));
    return false;
  }
  *gap_out = gap;
  return true;
}

}  // namespace

int sink_write(const void* bytes, uint32_t length, uint32_t alignment, ByteSink* sink) {
  if (length == 0) return 1;
  check_alignment(alignment);
  uint32_t gap;
  if (!sink_make_room(length, alignment, sink, &gap)) return 0;
  memset(sink->data + sink->pos, 0, gap);
  memcpy(sink->data + sink->pos + gap, bytes, length);
  sink->pos += gap + length;
  return 1;
}

void* sink_reserve(uint32_t length, uint32_t alignment, int zero, ByteSink* sink) {
  check_alignment(alignment);
  uint32_t gap;
  if (!sink_make_room(length, alignment, sink, &gap)) return nullptr;
  memset(sink->data + sink->pos, 0, gap);
  uint8_t* p = sink->data + sink->pos + gap;
  // A value other than 1 leaves the reserved bytes as they were; the gap is zeroed either way.
  if (zero == 1) memset(p, 0, length);
  sink->pos += gap + length;
  return p;
}

}  // namespace voxlet
