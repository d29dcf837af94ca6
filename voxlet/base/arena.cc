/*
 * Gives out aligned memory that is released all at once, in one of two modes chosen by the init
 * function. A heap arena makes one system allocation per request and records it in a growing list,
 * while a fixed arena moves an offset through a buffer supplied by the caller. arena_alloc() picks
 * the mode, arena_alloc_array() builds padded arrays on top of it, and arena_release() frees the
 * recorded blocks or just resets the offset.
 */
#include "voxlet/base/arena.h"

#include <cstdlib>
#include <cstring>

#include "voxlet/base/log.h"

namespace voxlet {

namespace {

bool is_power_of_two(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

void* system_aligned_alloc(size_t alignment, size_t size) {
  // posix_memalign wants a power of two that is a multiple of sizeof(void*).
  if (!is_power_of_two(alignment)) return nullptr;
  // Raising a small power of two keeps the request satisfied, as an address aligned to 8 is also
  // aligned to 4.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  // Asking for at least one byte makes an empty request return a real pointer, so null always
  // means failure.
  if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) return nullptr;
  return p;
}

void* heap_alloc(Arena* arena, size_t alignment, size_t size, int zero) {
  // The list grows before the block is allocated, so a failure here leaves no block unrecorded. If
  // realloc fails, the old list is still valid.
  if (arena->block_count == arena->block_capacity) {
    if (arena->block_capacity > UINT32_MAX / 2) return nullptr;
    uint32_t grown = arena->block_capacity * 2;
    void* list = realloc(arena->blocks, sizeof(void*) * grown);
    if (list == nullptr) return nullptr;
    arena->blocks = static_cast<void**>(list);
    arena->block_capacity = grown;
  }
  void* block = system_aligned_alloc(alignment, size);
  if (block == nullptr) return nullptr;
  if (zero == 1) memset(block, 0, size);
  arena->blocks[arena->block_count++] = block;
  return block;
}

void* fixed_alloc(Arena* arena, size_t alignment, size_t size, int zero) {
  // The gap is taken on the absolute address, so an unaligned base works.
  uintptr_t address = reinterpret_cast<uintptr_t>(arena->base) + arena->used;
  size_t remainder;
  if (alignment == 1 || alignment == 2 || alignment == 4 || alignment == 8 || alignment == 16) {
    remainder = address & (alignment - 1);
  } else {
    remainder = address % alignment;
  }
  // For address 0x1003 and alignment 8 the remainder is 3 and the gap 5, giving 0x1008.
  size_t gap = remainder == 0 ? 0 : alignment - remainder;
  size_t need = gap + size;  // may wrap for absurd sizes; the test below does not rely on it
  size_t avail = arena->capacity - arena->used;
  // size is compared first so that avail - size cannot wrap. With avail 16 and size 12, a gap of 5
  // exceeds the remaining 4 and is refused. A full arena refuses even empty requests.
  if (avail == 0 || size > avail || gap > avail - size) {
    log_message("out of memory! size=%zu align_size=%zu avail=%zu need=%zu\n", size, alignment,
                avail, need);
    return nullptr;
  }
  arena->used += static_cast<uint32_t>(need);
  // used already includes gap and size, so going back by size gives the aligned start.
  uint8_t* p = arena->base + (arena->used - size);
  if (zero == 1) memset(p, 0, size);
  return p;
}

}  // namespace

bool arena_init_heap(Arena* arena) {
  arena->mode = kArenaHeap;
  arena->base = nullptr;
  arena->capacity = 0;
  arena->used = 0;
  arena->block_count = 0;
  arena->blocks = static_cast<void**>(malloc(sizeof(void*) * kArenaInitialBlocks));
  if (arena->blocks == nullptr) {
    // Leaves a fixed arena of capacity 0: later allocations return null and arena_release() frees
    // nothing.
    arena->mode = kArenaFixed;
    arena->block_capacity = 0;
    return false;
  }
  arena->block_capacity = kArenaInitialBlocks;
  return true;
}

void arena_init_fixed(Arena* arena, void* base, uint32_t capacity) {
  arena->mode = kArenaFixed;
  arena->base = static_cast<uint8_t*>(base);
  arena->capacity = capacity;
  arena->used = 0;
}

void* arena_alloc(Arena* arena, size_t alignment, size_t size, int zero) {
  // Zero would be a division by zero in fixed_alloc().
  if (alignment == 0) return nullptr;
  if (arena->mode == kArenaHeap) return heap_alloc(arena, alignment, size, zero);
  return fixed_alloc(arena, alignment, size, zero);
}

int arena_alloc_array(uint32_t leading, uint32_t count, uint32_t padding, uint32_t alignment,
                      uint32_t element_size, void** out, Arena* arena) {
  if (count == 0) {
    *out = nullptr;
    return 1;
  }
  uint32_t pad = padding & 0xFFFFu;
  if (pad == 0 || (pad & (pad - 1)) != 0) {
    log_message("Padding/Alignment value should be a power of 2.\n");
    abort();
  }
  if (alignment == 0) return 0;
  // Sizes come from model data: do the arithmetic in 64 bits and refuse what
  // the address space cannot hold instead of wrapping.
  uint64_t header = uint64_t{leading} * element_size;
  header = (header + alignment - 1) / alignment * alignment;
  uint64_t elements = (uint64_t{count} + pad - 1) / pad * pad;
  uint64_t total = elements * element_size + header;
  if (total > UINT32_MAX || total > SIZE_MAX) return 0;
  void* block = arena_alloc(arena, alignment, static_cast<size_t>(total), 0);
  if (block == nullptr) return 0;
  memset(block, 0, static_cast<size_t>(total));
  *out = static_cast<uint8_t*>(block) + header;
  return 1;
}

void arena_release(Arena* arena) {
  // Read everything first: the arena record may live in its own first block.
  uint32_t mode = arena->mode;
  void** blocks = arena->blocks;
  uint32_t count = arena->block_count;
  // A fixed arena can be filled again from its start; its buffer still belongs to the caller.
  arena->used = 0;
  if (mode != kArenaHeap) return;
  for (uint32_t i = 0; i < count; ++i) free(blocks[i]);
  free(blocks);
}

}  // namespace voxlet
