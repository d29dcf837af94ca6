// Inner loops of the layer kernels (see dot.h for the formats and why the
// loops are shaped as they are).
#include "voxlet/nn/dot.h"

namespace voxlet {

namespace {

inline uint32_t mul_i16_i8_bits(int16_t x, int8_t w) {
  return static_cast<uint32_t>(int32_t{x} * int32_t{w});
}
inline uint32_t mul_i8_i8_bits(int8_t x, int8_t w) {
  return static_cast<uint32_t>(int32_t{x} * int32_t{w});
}

}  // namespace

int32_t dot_i16_i8(const int16_t* x, const int8_t* w, int32_t n) {
  const uint32_t count = static_cast<uint32_t>(n);
  const uint32_t main = (count >> 4) * 16;
  uint32_t acc = 0;
  for (uint32_t j = 0; j < main; ++j) acc += mul_i16_i8_bits(x[j], w[j]);
  uint32_t j = main;
  for (; j + 4 <= count; j += 4) {
    acc += mul_i16_i8_bits(x[j], w[j]) + mul_i16_i8_bits(x[j + 1], w[j + 1]) +
           mul_i16_i8_bits(x[j + 2], w[j + 2]) + mul_i16_i8_bits(x[j + 3], w[j + 3]);
  }
  for (; j < count; ++j) acc += mul_i16_i8_bits(x[j], w[j]);
  return static_cast<int32_t>(acc);
}

int32_t dot_i8_i8(const int8_t* x, const int8_t* w, int32_t n) {
  const uint32_t count = static_cast<uint32_t>(n);
  const uint32_t main = (count >> 4) * 16;
  uint32_t acc = 0;
  for (uint32_t j = 0; j < main; ++j) acc += mul_i8_i8_bits(x[j], w[j]);
  if (main != count) {
    const int8_t* xg = x + main;
    const int8_t* wg = w + main;
    uint32_t group = 0;
    for (int k = 0; k < 8; ++k) group += mul_i8_i8_bits(xg[k], wg[k]);
    acc += group;
  }
  return static_cast<int32_t>(acc);
}

}  // namespace voxlet
