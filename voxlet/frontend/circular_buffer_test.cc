/*
 * Exercises the ring operations on small rings whose wraps can be followed by hand. Each test
 * takes its storage from an arena created in SetUp and released in TearDown, so no ring is freed
 * on its own. The ring record lives on the stack and is passed as the target, which lets a test
 * look at indices, flag and storage directly after each call.
 */
#include "voxlet/frontend/circular_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace voxlet {
namespace {

class CircularBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(arena_init_heap(&arena_)); }
  void TearDown() override { arena_release(&arena_); }
  Arena arena_;
};

TEST_F(CircularBufferTest, EqualIndicesMeanEmptyOrFullByTheFlag) {
  CircularBuffer<int16_t> cb;
  ASSERT_NE(circular_buffer_alloc<int16_t>(5, false, 0, &cb, &arena_), nullptr);
  EXPECT_EQ(circular_buffer_available(&cb), 0);
  EXPECT_EQ(circular_buffer_free(&cb), 5);
  const int16_t in[5] = {1, 2, 3, 4, 5};
  circular_buffer_write(&cb, in, 5);
  EXPECT_EQ(cb.read_index, cb.write_index);
  EXPECT_EQ(cb.empty, 0);
  EXPECT_EQ(circular_buffer_available(&cb), 5);
  int16_t out[5] = {};
  circular_buffer_read(&cb, out, 3);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(circular_buffer_available(&cb), 2);
  // Read index is 3 and write index 0, so the three elements fill slots 0 to 2 and the indices
  // meet again at 3, this time with the ring full. The next read needs two runs: slots 3 and 4,
  // then 0 to 2.
  circular_buffer_write(&cb, in, 3);  // wraps
  EXPECT_EQ(circular_buffer_available(&cb), 5);
  circular_buffer_read(&cb, out, 5);
  EXPECT_EQ(std::vector<int16_t>(out, out + 5), (std::vector<int16_t>{4, 5, 1, 2, 3}));
  EXPECT_EQ(cb.empty, 1);
  EXPECT_EQ(circular_buffer_available(&cb), 0);
}

TEST_F(CircularBufferTest, MirroredRingKeepsEveryRunContiguous) {
  CircularBuffer<int16_t> cb;
  ASSERT_NE(circular_buffer_alloc<int16_t>(6, true, 1, &cb, &arena_), nullptr);
  EXPECT_EQ(cb.storage_size, 12);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(cb.data) % 16, 0u);
  int16_t next = 0;
  for (int round = 0; round < 7; ++round) {
    // Write 4, read 4: the runs start at every residue of 6 in turn.
    int16_t block[4];
    for (int16_t& v : block) v = ++next;
    circular_buffer_write(&cb, block, 4);
    for (int32_t i = 0; i < cb.capacity; ++i) ASSERT_EQ(cb.data[i], cb.data[i + cb.capacity]);
    // In the second round the block starts at slot 4 of 6, so its last two elements are read from
    // slots 6 and 7, the mirror of 0 and 1.
    const int16_t* run = circular_buffer_read_pointer(&cb);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(run[k], block[k]);
    circular_buffer_skip(&cb, 4);
  }
  // Both checked slots hold nonzero values before the clear: this one in front of the data, and
  // slot 11, the end of the mirrored half.
  cb.data[-1] = 99;
  circular_buffer_clear(&cb);
  EXPECT_EQ(cb.data[-1], 0);
  EXPECT_EQ(cb.data[11], 0);
}

TEST_F(CircularBufferTest, UnreadAcrossTheWrapRestoresOldElements) {
  CircularBuffer<int32_t> cb;
  ASSERT_NE(circular_buffer_alloc<int32_t>(4, false, 0, &cb, &arena_), nullptr);
  const int32_t in[6] = {10, 11, 12, 13, 14, 15};
  circular_buffer_write(&cb, in, 3);
  circular_buffer_skip(&cb, 3);
  circular_buffer_write(&cb, in + 3, 3);  // 13 at 3, 14 at 0, 15 at 1
  circular_buffer_skip(&cb, 3);
  EXPECT_EQ(cb.read_index, 2);
  EXPECT_EQ(cb.empty, 1);
  circular_buffer_unread(&cb, 3);  // back over 1, 0, 3
  EXPECT_EQ(cb.read_index, 3);
  EXPECT_EQ(cb.empty, 0);
  EXPECT_EQ(circular_buffer_available(&cb), 3);
  EXPECT_EQ(circular_buffer_peek(&cb, 0), 13);
  EXPECT_EQ(circular_buffer_peek(&cb, 2), 15);
}

TEST_F(CircularBufferTest, PushDropsTheOldestWhenFullAndZeroCapacityKeepsNothing) {
  CircularBuffer<int32_t> cb;
  ASSERT_NE(circular_buffer_alloc<int32_t>(3, false, 0, &cb, &arena_), nullptr);
  for (int32_t v = 1; v <= 5; ++v) circular_buffer_push_dropping_oldest(&cb, v);
  EXPECT_EQ(circular_buffer_available(&cb), 3);
  EXPECT_EQ(circular_buffer_peek(&cb, 0), 3);
  EXPECT_EQ(circular_buffer_peek(&cb, 2), 5);

  CircularBuffer<int32_t> none;
  ASSERT_NE(circular_buffer_alloc<int32_t>(0, false, 0, &none, &arena_), nullptr);
  // The push must return early here: with capacity 0 the write loop would copy runs of 0 elements
  // and never end.
  circular_buffer_push_dropping_oldest(&none, 7);
  EXPECT_EQ(circular_buffer_available(&none), 0);
}

TEST_F(CircularBufferTest, RefusesSizesThatDoNotFit) {
  CircularBuffer<int16_t> cb;
  EXPECT_EQ(circular_buffer_alloc<int16_t>(-1, false, 0, &cb, &arena_), nullptr);
  // Mirroring doubles this to 2147483646 elements, above the limit of INT32_MAX / 2 for two-byte
  // elements, so it is refused before the arena is asked.
  EXPECT_EQ(circular_buffer_alloc<int16_t>(INT32_MAX / 2, true, 0, &cb, &arena_), nullptr);
  Arena empty;
  arena_init_fixed(&empty, nullptr, 0);
  EXPECT_EQ(circular_buffer_alloc<int16_t>(8, false, 0, &cb, &empty), nullptr);
}

}  // namespace
}  // namespace voxlet
