// Inner loops of the layer kernels (see dot.h for the formats and why the
// loops are shaped as they are).
#include "voxlet/nn/dot.h"

namespace voxlet {

namespace {

// The product is formed in signed 32 bits and then converted, so a negative one becomes its value
// modulo 2^32: -1 turns into 0xFFFFFFFF, and adding that subtracts 1.
inline uint32_t mul_i16_i8_bits(int16_t x, int8_t w) {
  return static_cast<uint32_t>(int32_t{x} * int32_t{w});
}
inline uint32_t mul_i8_i8_bits(int8_t x, int8_t w) {
  return static_cast<uint32_t>(int32_t{x} * int32_t{w});
}

// dot4_i16_i8 sums runs of at most this many products in signed 32 bits,
// which cannot overflow (|int16 x int8| <= 2^22, so 256 of them stay below
// 2^30) and lets the vectoriser use its multiply-accumulate forms (pmaddwd on
// x86, vmlal.s16 on NEON); the runs are then added with wrap-around. A
// multiple of 16.
constexpr uint32_t kSignedRun = 256;

}  // namespace

int32_t dot_i16_i8(const int16_t* x, const int8_t* w, int32_t n) {
  const uint32_t count = static_cast<uint32_t>(n);
  // Rounds down to a multiple of 16. For n = 37, main is 32, the group loop takes 32..35 and the
  // last loop takes 36.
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
  // The tail is a fixed group of 8, whatever the remainder: n = 24 gives main = 16 and reads
  // 16..23. An n that is not a multiple of 8 would make it read past n or leave values out.
  if (main != count) {
    const int8_t* xg = x + main;
    const int8_t* wg = w + main;
    uint32_t group = 0;
    for (int k = 0; k < 8; ++k) group += mul_i8_i8_bits(xg[k], wg[k]);
    acc += group;
  }
  return static_cast<int32_t>(acc);
}

// Gives the same four results as dot_i16_i8 called on each row, because addition modulo 2^32 does
// not depend on how the products are grouped.
void dot4_i16_i8(const int16_t* x, const int8_t* w, uint32_t pitch, int32_t n, int32_t* sums) {
  const uint32_t count = static_cast<uint32_t>(n);
  const uint32_t main = (count >> 4) * 16;
  const int8_t* w0 = w;
  // A pitch of 0 is valid: the four pointers then coincide and the four sums are equal.
  const int8_t* w1 = w + pitch;
  const int8_t* w2 = w1 + pitch;
  const int8_t* w3 = w2 + pitch;
  uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  for (uint32_t base = 0; base < main; base += kSignedRun) {
    // The last run may be shorter: main = 272 gives runs 0..255 and 256..271. Since main and
    // kSignedRun are multiples of 16, so is each run's length.
    const uint32_t end = main - base < kSignedRun ? main : base + kSignedRun;
    int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (uint32_t j = base; j < end; ++j) {
      const int32_t v = x[j];
      s0 += v * w0[j];
      s1 += v * w1[j];
      s2 += v * w2[j];
      s3 += v * w3[j];
    }
    // The signed sums restart at 0 for each run; only these unsigned totals may wrap. Raising
    // kSignedRun far enough would let s0..s3 overflow, which is undefined in signed arithmetic.
    a0 += static_cast<uint32_t>(s0);
    a1 += static_cast<uint32_t>(s1);
    a2 += static_cast<uint32_t>(s2);
    a3 += static_cast<uint32_t>(s3);
  }
  // At most 15 values are left, taken singly so that nothing beyond n is read from the input or
  // the rows.
  for (uint32_t j = main; j < count; ++j) {
    a0 += mul_i16_i8_bits(x[j], w0[j]);
    a1 += mul_i16_i8_bits(x[j], w1[j]);
    a2 += mul_i16_i8_bits(x[j], w2[j]);
    a3 += mul_i16_i8_bits(x[j], w3[j]);
  }
  sums[0] = static_cast<int32_t>(a0);
  sums[1] = static_cast<int32_t>(a1);
  sums[2] = static_cast<int32_t>(a2);
  sums[3] = static_cast<int32_t>(a3);
}

void dot4_i8_i8(const int8_t* x, const int8_t* w, uint32_t pitch, int32_t n, int32_t* sums) {
  const uint32_t count = static_cast<uint32_t>(n);
  const uint32_t main = (count >> 4) * 16;
  const int8_t* w0 = w;
  const int8_t* w1 = w + pitch;
  const int8_t* w2 = w1 + pitch;
  const int8_t* w3 = w2 + pitch;
  uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  // Accumulates unsigned throughout, so no split into runs is needed to keep overflow defined.
  for (uint32_t j = 0; j < main; ++j) {
    a0 += mul_i8_i8_bits(x[j], w0[j]);
    a1 += mul_i8_i8_bits(x[j], w1[j]);
    a2 += mul_i8_i8_bits(x[j], w2[j]);
    a3 += mul_i8_i8_bits(x[j], w3[j]);
  }
  // Same fixed tail as in dot_i8_i8, so the input and all four rows must be readable for 8 values
  // from main on.
  if (main != count) {
    const int8_t* xg = x + main;
    uint32_t g0 = 0, g1 = 0, g2 = 0, g3 = 0;
    for (int k = 0; k < 8; ++k) {
      g0 += mul_i8_i8_bits(xg[k], w0[main + k]);
      g1 += mul_i8_i8_bits(xg[k], w1[main + k]);
      g2 += mul_i8_i8_bits(xg[k], w2[main + k]);
      g3 += mul_i8_i8_bits(xg[k], w3[main + k]);
    }
    a0 += g0;
    a1 += g1;
    a2 += g2;
    a3 += g3;
  }
  sums[0] = static_cast<int32_t>(a0);
  sums[1] = static_cast<int32_t>(a1);
  sums[2] = static_cast<int32_t>(a2);
  sums[3] = static_cast<int32_t>(a3);
}

}  // namespace voxlet
