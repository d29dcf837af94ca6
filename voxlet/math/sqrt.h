// Integer square roots with rounding to nearest.
//
// Both use the digit-by-digit (shift-and-subtract) method: the root is built
// two input bits at a time from the highest even bit position down, then
// rounded up once when the remainder exceeds the partial root (that is, when
// the exact root lies at or above res + 1/2).
#ifndef VOXLET_MATH_SQRT_H_
#define VOXLET_MATH_SQRT_H_

#include <cstdint>

namespace voxlet {

// round(sqrt(x)) for any uint32 x, saturating at 65535: roots of 65535.5 or
// more (x >= 4294901761) give 65535. sqrt32(2) = 1, sqrt32(3) = 2.
uint16_t sqrt32(uint32_t x);

// round(sqrt(x)) for any uint64 x. Below 2^32 it is exactly sqrt32(x), the
// saturation at 65535 included; above it the rounding stops at 2^32 - 1.
uint32_t sqrt64(uint64_t x);

// root[i] = sqrt64(x[i]) for i = 0..n-1 (the arrays must not overlap). The
// values below 2^32 go through one branch-free loop that the compiler
// vectorises; any value at or above 2^32 is then redone by sqrt64.
void sqrt64_array(const uint64_t* x, int32_t n, uint32_t* root);

}  // namespace voxlet

#endif  // VOXLET_MATH_SQRT_H_
