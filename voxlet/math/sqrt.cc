#include "voxlet/math/sqrt.h"

#include "voxlet/math/fixed_point.h"

namespace voxlet {

uint16_t sqrt32(uint32_t x) {
  if (x == 0) return 0;
  // Start at the highest even bit position at or below the top set bit.
  const int e = 31 - (count_leading_zeros_u32(x) | 1);
  uint32_t bit = uint32_t{1} << e;
  uint32_t res = 0;
  // res + bit < 2^31 throughout: res holds the partial root scaled by bit.
  for (int step = e / 2 + 1; step > 0; --step) {
    if (x >= res + bit) {
      x -= res + bit;
      res = (res >> 1) + bit;
    } else {
      res >>= 1;
    }
    bit >>= 2;
  }
  if (x > res && res != 65535u) ++res;
  return narrow_u16(res);
}

uint32_t sqrt64(uint64_t x) {
  if ((x >> 32) == 0) return sqrt32(static_cast<uint32_t>(x));
  const int e = 63 - (count_leading_zeros_u64(x) | 1);
  uint64_t bit = uint64_t{1} << e;
  uint64_t res = 0;
  for (int step = e / 2 + 1; step > 0; --step) {
    if (x >= res + bit) {
      x -= res + bit;
      res = (res >> 1) + bit;
    } else {
      res >>= 1;
    }
    bit >>= 2;
  }
  if (x > res && res != UINT32_MAX) ++res;
  return narrow_u32(res);
}

}  // namespace voxlet
