/*
 * Pins down the allocator's contract in both modes: where fixed-buffer blocks land, which requests
 * are refused and what is logged, and how heap blocks are listed and released. The fixed-mode
 * tests share one static buffer, so they start from a new arena_init_fixed and must not rely on
 * bytes left by another test. Some properties have no assertion of their own: leaks and reads
 * after a free show up only when the tests run under the sanitizers.
 */
#include "voxlet/base/arena.h"

#include <gtest/gtest.h>
#include <android_log_capture.h>

#include <cstdint>
#include <cstring>

namespace voxlet {
namespace {

// Aligned to 16 so that the expected offsets are exact: a 16-aligned block at the start needs no
// gap, and one carved from g_buffer + 4 needs 12 bytes.
alignas(16) uint8_t g_buffer[256];

TEST(ArenaTest, AlignmentZeroReturnsNullInBothModesAndLogsNothing) {
  android_log::ScopedCapture capture;
  Arena fixed;
  arena_init_fixed(&fixed, g_buffer, 64);
  EXPECT_EQ(arena_alloc(&fixed, 0, 8, 1), nullptr);
  Arena heap;
  ASSERT_TRUE(arena_init_heap(&heap));
  EXPECT_EQ(arena_alloc(&heap, 0, 8, 1), nullptr);
  EXPECT_EQ(heap.block_count, 0u);
  arena_release(&heap);
  EXPECT_EQ(capture.text(), "");
}

TEST(ArenaTest, FixedModeCarvesAlignedBlocksAndReportsExhaustion) {
  Arena arena;
  arena_init_fixed(&arena, g_buffer, 64);
  uint8_t* a = static_cast<uint8_t*>(arena_alloc(&arena, 16, 10, 1));
  uint8_t* b = static_cast<uint8_t*>(arena_alloc(&arena, 16, 10, 1));
  EXPECT_EQ(a, g_buffer);
  EXPECT_EQ(b, g_buffer + 16);
  // The first block ends at 10, a gap of 6 leads to 16, and 10 more bytes end at 26.
  EXPECT_EQ(arena.used, 26u);
  android_log::ScopedCapture capture;
  EXPECT_EQ(arena_alloc(&arena, 16, 40, 1), nullptr);
  // avail is 64 - 26 = 38. need is the 6-byte gap up to offset 32 plus the 40 bytes asked for, and
  // the refusal must leave `used` as it was.
  EXPECT_EQ(capture.text(), "out of memory! size=40 align_size=16 avail=38 need=46\n");
  EXPECT_EQ(arena.used, 26u);
}

TEST(ArenaTest, FixedModeAlignsOnTheAbsoluteAddress) {
  Arena arena;
  arena_init_fixed(&arena, g_buffer + 4, 64);
  uint8_t* a = static_cast<uint8_t*>(arena_alloc(&arena, 16, 4, 0));
  EXPECT_EQ(a, g_buffer + 16);
  EXPECT_EQ(arena.used, 16u);

  // Alignment 12 is taken modulo 12 of the address, not with a mask.
  arena_init_fixed(&arena, g_buffer + 1, 128);
  uintptr_t start = reinterpret_cast<uintptr_t>(g_buffer + 1);
  uint8_t* c = static_cast<uint8_t*>(arena_alloc(&arena, 12, 1, 0));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 12, 0u);
  // The outer % 12 turns a distance of 12 into 0 when start is already a multiple of 12.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) - start, (12 - start % 12) % 12);
}

TEST(ArenaTest, FullOrEmptyFixedBufferRefusesEvenZeroBytes) {
  Arena arena;
  arena_init_fixed(&arena, g_buffer, 16);
  ASSERT_NE(arena_alloc(&arena, 16, 16, 0), nullptr);
  android_log::ScopedCapture capture;
  // A need of 0 would fit an avail of 0, so this refusal comes from the buffer being full and not
  // from comparing sizes.
  EXPECT_EQ(arena_alloc(&arena, 1, 0, 0), nullptr);
  EXPECT_EQ(capture.text(), "out of memory! size=0 align_size=1 avail=0 need=0\n");

  Arena empty;
  arena_init_fixed(&empty, nullptr, 0);
  android_log::ScopedCapture capture2;
  EXPECT_EQ(arena_alloc(&empty, 16, 1, 1), nullptr);
  EXPECT_EQ(arena_alloc(&empty, 1, 0, 1), nullptr);
  EXPECT_NE(capture2.text(), "");
}

TEST(ArenaTest, FixedReleaseMakesTheBufferFreeAgain) {
  Arena arena;
  arena_init_fixed(&arena, g_buffer, 32);
  ASSERT_NE(arena_alloc(&arena, 16, 32, 0), nullptr);
  arena_release(&arena);
  EXPECT_EQ(arena.used, 0u);
  // Getting g_buffer back shows that release rewinds the arena but keeps its base and capacity, so
  // no new init is needed.
  EXPECT_EQ(arena_alloc(&arena, 16, 32, 0), g_buffer);
}

TEST(ArenaTest, HeapModeGrowsItsBlockListAndZeroFills) {
  Arena arena;
  ASSERT_TRUE(arena_init_heap(&arena));
  EXPECT_EQ(arena.block_capacity, 32u);
  // One more than the 32 initial list entries, so the last pass forces the list to grow.
  for (int i = 0; i < 33; ++i) {
    uint8_t* p = static_cast<uint8_t*>(arena_alloc(&arena, 16, 100, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(p[k], 0);
  }
  EXPECT_EQ(arena.block_count, 33u);
  EXPECT_EQ(arena.block_capacity, 64u);
  arena_release(&arena);  // LeakSanitizer checks that all 33 and the list are freed
}

struct OwnerRecord {
  int payload[8];
  Arena arena;
};

TEST(ArenaTest, HeapRecordInsideItsOwnArenaIsReleasedInOneCall) {
  Arena arena;
  ASSERT_TRUE(arena_init_heap(&arena));
  OwnerRecord* owner = arena_new<OwnerRecord>(&arena);
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(arena_alloc(&arena, 16, 64, 0), nullptr);
  // Copied after the last allocation, because the block list and its count live in the stack arena
  // and an earlier copy would miss later blocks. Both values now name the same blocks, so just one
  // of them may be released.
  owner->arena = arena;
  arena_release(&owner->arena);  // ASan reports any read of the record after the first free
}

TEST(ArenaTest, AllocArrayCountZeroAllocatesNothingEvenWithBadPadding) {
  Arena arena;
  // This arena refuses every request, so a result of 1 proves that no allocation was tried.
  arena_init_fixed(&arena, nullptr, 0);
  void* out = g_buffer;
  EXPECT_EQ(arena_alloc_array(0, 0, 3, 16, 4, &out, &arena), 1);
  EXPECT_EQ(out, nullptr);
}

TEST(ArenaTest, AllocArrayIsZeroFilledWithHeaderAndPadding) {
  Arena arena;
  arena_init_fixed(&arena, g_buffer, sizeof g_buffer);
  // Dirty the buffer first, so that zeros found later must come from the allocation. The loop
  // starts at byte 0 and so covers the header too.
  memset(g_buffer, 0xAB, sizeof g_buffer);
  void* out = nullptr;
  // header: 3 * 4 = 12 -> 16; elements: 5 -> 8; total 8 * 4 + 16 = 48.
  ASSERT_EQ(arena_alloc_array(3, 5, 4, 16, 4, &out, &arena), 1);
  EXPECT_EQ(out, g_buffer + 16);
  EXPECT_EQ(arena.used, 48u);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(g_buffer[i], 0);

  Arena heap;
  ASSERT_TRUE(arena_init_heap(&heap));
  int32_t* ints = nullptr;
  ASSERT_TRUE(arena_alloc_array_of<int32_t>(1000, &ints, &heap));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ints[i], 0);
  arena_release(&heap);
}

TEST(ArenaTest, AllocArrayRefusesSizesBeyondTheAddressSpace) {
  Arena heap;
  ASSERT_TRUE(arena_init_heap(&heap));
  // A non-null start value lets the test see that a failed call leaves out alone. The request is
  // 2^31 * 16 = 2^35 bytes.
  void* out = g_buffer;
  EXPECT_EQ(arena_alloc_array(0, 0x80000000u, 1, 16, 16, &out, &heap), 0);
  EXPECT_EQ(out, g_buffer);
  arena_release(&heap);
}

TEST(ArenaDeathTest, AllocArrayWithPaddingThreeAborts) {
  Arena arena;
  arena_init_fixed(&arena, g_buffer, sizeof g_buffer);
  void* out = nullptr;
  // The count must not be 0 here, since an empty array succeeds whatever its padding is.
  EXPECT_DEATH(arena_alloc_array(0, 1, 3, 16, 4, &out, &arena),
               "Padding/Alignment value should be a power of 2.");
}

}  // namespace
}  // namespace voxlet
