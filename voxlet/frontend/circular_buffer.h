// CircularBuffer: the ring of the framer, the stacker, the energy history, the
// gain control's lookahead, and the echo canceller's sample buffers.
//
// A ring of `capacity` elements of type T with a read and a write position.
// read_index == write_index means empty when `empty` is 1 and full when it is
// 0. Writing n elements advances write_index by n (mod capacity) and clears
// `empty`; reading (or skipping) advances read_index and sets `empty` when it
// meets write_index.
//
// A mirrored ring stores every element twice, at i and i + capacity
// (storage_size = 2 * capacity), so that any run of up to `capacity` elements
// starting at any index is contiguous in memory: `data + read_index` can be
// handed to code that wants a plain array (the framer windows frames straight
// from the ring).
//
// `preceding_elements` extra elements are reserved in front of `data` (data[-1]
// ... data[-preceding_elements]), for algorithms that look one element back;
// clearing zeroes them too. `data` itself is 16-byte aligned.
//
// Storage comes from an arena; nothing is allocated after
// circular_buffer_alloc. None of the operations checks its bounds: callers
// guarantee the preconditions stated with each (they are invariants of the
// components, not properties of outside data).
#ifndef VOXLET_FRONTEND_CIRCULAR_BUFFER_H_
#define VOXLET_FRONTEND_CIRCULAR_BUFFER_H_

#include <cstdint>
#include <cstring>

#include "voxlet/base/arena.h"

namespace voxlet {

template <typename T>
struct CircularBuffer {
  int32_t capacity;            // elements in the ring
  int32_t read_index;          // next element to read, 0 <= read_index < capacity
  int32_t write_index;         // next element to write, 0 <= write_index < capacity
  int32_t empty;               // 1: equal indices mean empty; 0: they mean full
  int32_t storage_size;        // elements allocated after data (2 * capacity when mirrored)
  T* data;                     // storage, 16-byte aligned
  int8_t preceding_elements;   // extra elements reserved in front of data
};

// Storage for a ring of `capacity` >= 0 elements, mirrored or not, with
// `preceding` (0..127) elements in front, built in `target` (or in a record
// taken from the arena when null). The ring is cleared (zeroed, empty).
// Returns the ring or null when the arena is exhausted or the size overflows.
// A capacity of 0 gives a ring without storage that is always empty and full.
template <typename T>
CircularBuffer<T>* circular_buffer_alloc(int32_t capacity, bool mirrored, int preceding,
                                         CircularBuffer<T>* target, Arena* arena);

// Zeroes the storage (preceding elements included); read_index = write_index
// = 0, empty = 1.
template <typename T>
void circular_buffer_clear(CircularBuffer<T>* cb) {
  if (cb->data != nullptr) {
    memset(cb->data - cb->preceding_elements, 0,
           sizeof(T) * static_cast<size_t>(cb->storage_size + cb->preceding_elements));
  }
  cb->read_index = 0;
  cb->write_index = 0;
  cb->empty = 1;
}

// Elements that can be read.
template <typename T>
int32_t circular_buffer_available(const CircularBuffer<T>* cb) {
  int32_t n = cb->write_index - cb->read_index;
  if (n < 0) n += cb->capacity;
  if (n == 0 && cb->empty == 0) n = cb->capacity;
  return n;
}

// Elements that can be written.
template <typename T>
int32_t circular_buffer_free(const CircularBuffer<T>* cb) {
  return cb->capacity - circular_buffer_available(cb);
}

// (index + step) mod capacity for 0 <= index < capacity and 0 <= step <= capacity.
template <typename T>
int32_t circular_buffer_wrap(const CircularBuffer<T>* cb, int32_t index, int32_t step) {
  int32_t next = index + step;
  return next >= cb->capacity ? next - cb->capacity : next;
}

// Appends n <= free elements from src (both halves of a mirrored ring).
template <typename T>
void circular_buffer_write(CircularBuffer<T>* cb, const T* src, int32_t n) {
  if (n <= 0) return;
  const bool mirrored = cb->storage_size > cb->capacity;
  int32_t w = cb->write_index;
  int32_t done = 0;
  while (done < n) {
    int32_t run = cb->capacity - w;
    if (run > n - done) run = n - done;
    memcpy(cb->data + w, src + done, sizeof(T) * static_cast<size_t>(run));
    if (mirrored) memcpy(cb->data + w + cb->capacity, src + done, sizeof(T) * static_cast<size_t>(run));
    done += run;
    w = circular_buffer_wrap(cb, w, run);
  }
  cb->write_index = w;
  cb->empty = 0;
}

// Marks n <= free elements at the write position as written (their contents
// were put there through circular_buffer_write_pointer). Not for mirrored rings.
template <typename T>
void circular_buffer_commit_write(CircularBuffer<T>* cb, int32_t n) {
  if (n <= 0) return;
  cb->write_index = circular_buffer_wrap(cb, cb->write_index, n);
  cb->empty = 0;
}

// Where the next element will be written.
template <typename T>
T* circular_buffer_write_pointer(CircularBuffer<T>* cb) {
  return cb->data + cb->write_index;
}

// Where the next element will be read: in a mirrored ring the next
// `capacity` elements follow contiguously.
template <typename T>
const T* circular_buffer_read_pointer(const CircularBuffer<T>* cb) {
  return cb->data + cb->read_index;
}

// Skips n <= available elements.
template <typename T>
void circular_buffer_skip(CircularBuffer<T>* cb, int32_t n) {
  if (n <= 0) return;
  cb->read_index = circular_buffer_wrap(cb, cb->read_index, n);
  if (cb->read_index == cb->write_index) cb->empty = 1;
}

// Moves the read position back by n <= free elements (they become readable
// again, holding what was last written there). Clears `empty` when it moves.
template <typename T>
void circular_buffer_unread(CircularBuffer<T>* cb, int32_t n) {
  if (n <= 0) return;
  int32_t r = cb->read_index - n;
  if (r < 0) r += cb->capacity;
  cb->read_index = r;
  cb->empty = 0;
}

// Copies n <= available elements to dst and skips them.
template <typename T>
void circular_buffer_read(CircularBuffer<T>* cb, T* dst, int32_t n) {
  int32_t r = cb->read_index;
  int32_t done = 0;
  while (done < n) {
    int32_t run = cb->capacity - r;
    if (run > n - done) run = n - done;
    memcpy(dst + done, cb->data + r, sizeof(T) * static_cast<size_t>(run));
    done += run;
    r = circular_buffer_wrap(cb, r, run);
  }
  circular_buffer_skip(cb, n);
}

// The i-th readable element (0 = oldest), i < available.
template <typename T>
T circular_buffer_peek(const CircularBuffer<T>* cb, int32_t i) {
  return cb->data[circular_buffer_wrap(cb, cb->read_index, i)];
}

// Appends one element, dropping the oldest first when the ring is full. A ring
// of capacity 0 keeps nothing.
template <typename T>
void circular_buffer_push_dropping_oldest(CircularBuffer<T>* cb, T value) {
  if (cb->capacity <= 0) return;
  if (circular_buffer_free(cb) == 0) circular_buffer_skip(cb, 1);
  circular_buffer_write(cb, &value, 1);
}

// ---------------------------------------------------------------------------

template <typename T>
CircularBuffer<T>* circular_buffer_alloc(int32_t capacity, bool mirrored, int preceding,
                                         CircularBuffer<T>* target, Arena* arena) {
  if (capacity < 0 || preceding < 0 || preceding > 127) return nullptr;
  const int64_t storage = (mirrored ? 2 : 1) * int64_t{capacity};
  if (storage + preceding > INT32_MAX / static_cast<int64_t>(sizeof(T))) return nullptr;
  CircularBuffer<T>* cb = target != nullptr ? target : arena_new<CircularBuffer<T>>(arena);
  if (cb == nullptr) return nullptr;
  cb->capacity = capacity;
  cb->storage_size = static_cast<int32_t>(storage);
  cb->preceding_elements = static_cast<int8_t>(preceding);
  cb->data = nullptr;
  if (storage > 0) {
    // The leading elements sit in front of a 16-byte aligned data pointer.
    void* p = nullptr;
    if (!arena_alloc_array(static_cast<uint32_t>(preceding), static_cast<uint32_t>(storage), 1,
                           kArenaAlign, static_cast<uint32_t>(sizeof(T)), &p, arena)) {
      return nullptr;
    }
    cb->data = static_cast<T*>(p);
  }
  circular_buffer_clear(cb);
  return cb;
}

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_CIRCULAR_BUFFER_H_
