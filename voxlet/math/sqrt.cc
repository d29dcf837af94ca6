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

namespace {

// sqrt32 without branches: the same shift-and-subtract steps, but always all
// sixteen from bit 30 down. Steps whose bit lies above the top bit of x find
// x < res + bit with res still 0 and change nothing, so the result is the
// same; the fixed count and the masks let a loop over many values vectorise.
// After the first two steps the remainder is below 2^31 (it is x minus the
// square of its root's top two bits r, so < 2 * r * 2^28 + 2^28 <= 7 * 2^28),
// and the trial res + bit always is: the later comparisons are of
// non-negative int32 values, which every vector unit compares directly.
inline uint32_t sqrt32_all_steps(uint32_t x) {
  uint32_t res = 0;
  for (int k = 30; k >= 28; k -= 2) {
    const uint32_t bit = uint32_t{1} << k;
    const uint32_t trial = res + bit;
    const uint32_t take = x >= trial ? ~0u : 0u;
    x -= trial & take;
    res = (res >> 1) + (bit & take);
  }
  int32_t rem = static_cast<int32_t>(x);
  int32_t root = static_cast<int32_t>(res);
  for (int k = 26; k >= 0; k -= 2) {
    const int32_t bit = int32_t{1} << k;
    const int32_t trial = root + bit;
    const int32_t take = rem >= trial ? -1 : 0;
    rem -= trial & take;
    root = (root >> 1) + (bit & take);
  }
  return static_cast<uint32_t>(root + ((rem > root && root != 65535) ? 1 : 0));
}

}  // namespace

void sqrt64_array(const uint64_t* x, int32_t n, uint32_t* root) {
  // Two loops of 32-bit lanes (a 64-bit shift inside would keep 32-bit ARM's
  // NEON from taking the loops): the low halves into root while the high
  // halves are or-ed together, then the roots in place.
  uint32_t high = 0;
  for (int32_t i = 0; i < n; ++i) {
    high |= static_cast<uint32_t>(x[i] >> 32);
    root[i] = static_cast<uint32_t>(x[i]);
  }
  for (int32_t i = 0; i < n; ++i) root[i] = sqrt32_all_steps(root[i]);
  if (high == 0) return;
  for (int32_t i = 0; i < n; ++i) {
    if ((x[i] >> 32) != 0) root[i] = sqrt64(x[i]);
  }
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
