// Inner loops of the layer kernels: dot products of int16 or int8 inputs with
// int8 weights, summed in 32 bits with two's-complement wrap-around.
//
// The sums are formed in uint32 so that wrap-around is defined; every product
// fits easily (|int16 * int8| <= 2^22, |int8 * int8| <= 2^14). The main loops
// run over a trip count the compiler can see is a multiple of 16 (the
// smallest element, int8, fills a 128-bit vector at 16 lanes), which is what
// GCC's -O2 vectoriser needs to use pmaddwd / pmullw on x86 and
// vmull.s16 / vmull.s8 + vaddw on NEON without runtime checks or epilogues.
// They live in their own unit (dot.cc): compiled as functions of their own,
// the vectoriser sees the trip count for what it is; inlined into the row
// loops of the kernels, GCC 12 at -O2 loses the multiple-of-16 fact and
// leaves them scalar.
#ifndef VOXLET_NN_DOT_H_
#define VOXLET_NN_DOT_H_

#include <cstdint>

namespace voxlet {

// Exactly n (>= 0) int16 inputs: 16 at a time, then groups of 4, then singles.
int32_t dot_i16_i8(const int16_t* x, const int8_t* w, int32_t n);

// n (>= 0) int8 inputs, n a multiple of 8 (rows and windows are padded to 8):
// 16 at a time, then one group of 8.
int32_t dot_i8_i8(const int8_t* x, const int8_t* w, int32_t n);

// The same for four weight rows `pitch` bytes apart (w, w + pitch, ...) on
// one input, into sums[0..3]: the input is loaded once for the four rows.
void dot4_i16_i8(const int16_t* x, const int8_t* w, uint32_t pitch, int32_t n, int32_t* sums);
void dot4_i8_i8(const int8_t* x, const int8_t* w, uint32_t pitch, int32_t n, int32_t* sums);

inline int32_t dot(const int16_t* x, const int8_t* w, int32_t n) { return dot_i16_i8(x, w, n); }
inline int32_t dot(const int8_t* x, const int8_t* w, int32_t n) { return dot_i8_i8(x, w, n); }
inline void dot4(const int16_t* x, const int8_t* w, uint32_t pitch, int32_t n, int32_t* sums) {
  dot4_i16_i8(x, w, pitch, n, sums);
}
inline void dot4(const int8_t* x, const int8_t* w, uint32_t pitch, int32_t n, int32_t* sums) {
  dot4_i8_i8(x, w, pitch, n, sums);
}

}  // namespace voxlet

#endif  // VOXLET_NN_DOT_H_
