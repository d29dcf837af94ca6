// Arena: the per-instance allocator.
//
// Every component instance owns one Arena; everything its construction needs is
// taken from it, and the instance is torn down by one arena_release.
//
//  * Heap mode (mode 1): each allocation is its own aligned system block,
//    recorded in `blocks`; arena_release frees them all in allocation order,
//    then the list. The record that holds the arena may itself be the first
//    block: release reads what it needs before the first free.
//  * Fixed-buffer mode (mode 0): bump allocation in a caller's buffer. With an
//    empty buffer (base null, capacity 0) it refuses every request, which is
//    how decoding in place forbids allocation.
//
// The record is a value: build with an arena on the stack, then store it into
// the instance record once construction succeeded.
#ifndef VOXLET_BASE_ARENA_H_
#define VOXLET_BASE_ARENA_H_

#include <cstddef>
#include <cstdint>

namespace voxlet {

constexpr uint32_t kArenaHeap = 1;
constexpr uint32_t kArenaFixed = 0;
constexpr uint32_t kArenaInitialBlocks = 32;
// The one alignment the library asks for.
constexpr uint32_t kArenaAlign = 16;

struct Arena {
  uint32_t mode;            // 1 heap; anything else fixed-buffer
  uint8_t* base;            // fixed: caller's buffer; heap: null
  uint32_t capacity;        // fixed: buffer size in bytes; heap: 0
  uint32_t used;            // fixed: bytes handed out, alignment gaps included
  void** blocks;            // heap: every block, in allocation order
  uint32_t block_count;     // heap: entries used in blocks
  uint32_t block_capacity;  // heap: entries available in blocks
};

// Heap mode with room for 32 block pointers. Returns false if that list cannot
// be allocated (the arena is then an empty fixed arena that refuses everything
// and whose release does nothing).
bool arena_init_heap(Arena* arena);
void arena_init_fixed(Arena* arena, void* base, uint32_t capacity);

// `alignment` 0 gives null. `zero` == 1 zero-fills the bytes handed out.
void* arena_alloc(Arena* arena, size_t alignment, size_t size, int zero);

// A zero-filled array of `count` elements (rounded up to a multiple of
// `padding`) after a header of `leading` elements rounded up to `alignment`.
// count 0 stores null and succeeds without allocating. A padding whose low 16
// bits are not a power of two aborts. Returns 1 on success, 0 on failure
// (then *out is untouched); a size that does not fit the address space fails.
int arena_alloc_array(uint32_t leading, uint32_t count, uint32_t padding, uint32_t alignment,
                      uint32_t element_size, void** out, Arena* arena);

// Typed convenience form of the library's standard call
// (leading 0, padding 1, alignment 16).
template <typename T>
inline bool arena_alloc_array_of(uint32_t count, T** out, Arena* arena) {
  void* p = nullptr;
  if (!arena_alloc_array(0, count, 1, kArenaAlign, static_cast<uint32_t>(sizeof(T)), &p, arena)) {
    return false;
  }
  *out = static_cast<T*>(p);
  return true;
}

// Typed record allocation: zero-filled, 16-aligned.
template <typename T>
inline T* arena_new(Arena* arena) {
  return static_cast<T*>(arena_alloc(arena, kArenaAlign, sizeof(T), 1));
}

void arena_release(Arena* arena);

}  // namespace voxlet

#endif  // VOXLET_BASE_ARENA_H_
