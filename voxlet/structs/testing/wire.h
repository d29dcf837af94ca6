// Test helper: builds wire bytes fluently, little-endian.
//
//   Wire w; w.u8(3).i16(0).u8(1).i32(5);   // w.bytes
#ifndef VOXLET_STRUCTS_TESTING_WIRE_H_
#define VOXLET_STRUCTS_TESTING_WIRE_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "voxlet/structs/cursors.h"

namespace voxlet {
namespace testing {

struct Wire {
  std::vector<uint8_t> bytes;

  Wire& u8(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Wire& le(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Wire& i16(int32_t v) { return le(static_cast<uint16_t>(v), 2); }
  Wire& i32(int64_t v) { return le(static_cast<uint32_t>(v), 4); }
  Wire& i64(int64_t v) { return le(static_cast<uint64_t>(v), 8); }
  Wire& f32(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    return le(bits, 4);
  }
  Wire& zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
  Wire& raw(const std::vector<uint8_t>& v) {
    bytes.insert(bytes.end(), v.begin(), v.end());
    return *this;
  }
  // Zero bytes up to the next multiple of `alignment`.
  Wire& align(size_t alignment) {
    while (bytes.size() % alignment != 0) bytes.push_back(0);
    return *this;
  }
  size_t size() const { return bytes.size(); }
};

// A 16-byte aligned copy of some bytes, as model buffers are (in-place arrays
// are aligned relative to the buffer start, and a vector's storage is only
// guaranteed the alignment of new).
class AlignedBytes {
 public:
  explicit AlignedBytes(const std::vector<uint8_t>& v) : storage_(v.size() + 16) {
    uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data());
    offset_ = (16 - base % 16) % 16;
    if (!v.empty()) memcpy(data(), v.data(), v.size());
    size_ = static_cast<uint32_t>(v.size());
  }
  uint8_t* data() { return storage_.data() + offset_; }
  uint32_t size() const { return size_; }
  ByteSource source() { return ByteSource{data(), size_, 0}; }

 private:
  std::vector<uint8_t> storage_;
  size_t offset_;
  uint32_t size_;
};

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_STRUCTS_TESTING_WIRE_H_
