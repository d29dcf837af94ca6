// Inner loops of the layer kernels: dot products of int16 or int8 inputs with
// int8 weights, summed in 32 bits with two's-complement wrap-around.
//
// The sums are formed in uint32 so that wrap-around is defined; every product
// fits easily (|int16 * int8| <= 2^22, |int8 * int8| <= 2^14). The main loops
// run over a trip count the compiler can see is a multiple of 16 (the
// smallest element, int8, fills a 128-bit vector at 16 lanes), which is what
// GCC's -O2 vectoriser needs to use pmaddwd / pmullw on x86 and
// vmull.s16 / vmull.s8 + vaddw on NEON without runtime checks or epilogues.
#ifndef VOXLET_NN_DOT_H_
#define VOXLET_NN_DOT_H_

#include <cstdint>

namespace voxlet {

inline uint32_t mul_i16_i8_bits(int16_t x, int8_t w) {
  return static_cast<uint32_t>(int32_t{x} * int32_t{w});
}
inline uint32_t mul_i8_i8_bits(int8_t x, int8_t w) {
  return static_cast<uint32_t>(int32_t{x} * int32_t{w});
}

// Exactly n (>= 0) int16 inputs: 16 at a time, then groups of 4, then singles.
inline int32_t dot_i16_i8(const int16_t* x, const int8_t* w, int32_t n) {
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

// n (>= 0) int8 inputs, n a multiple of 8 (rows and windows are padded to 8):
// 16 at a time, then one group of 8.
inline int32_t dot_i8_i8(const int8_t* x, const int8_t* w, int32_t n) {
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

inline int32_t dot(const int16_t* x, const int8_t* w, int32_t n) { return dot_i16_i8(x, w, n); }
inline int32_t dot(const int8_t* x, const int8_t* w, int32_t n) { return dot_i8_i8(x, w, n); }

}  // namespace voxlet

#endif  // VOXLET_NN_DOT_H_
