#include "voxlet/math/wide_dynamic_function.h"

#include "voxlet/math/fixed_point.h"

namespace voxlet {

int16_t wide_dynamic_function_eval(uint32_t x, const int16_t* table) {
  if (x <= 2) return table[x];  // entry 2 is y0 of octave 2, that is f(2)
  const int n = bit_length_u32(x);  // 2..32
  const int base = 4 * n - 6;
  // Position inside the octave in Q10: the 10 bits below the top bit.
  const uint32_t aligned = n < 11 ? x << (11 - n) : x >> (n - 11);
  const int32_t frac_q10 = static_cast<int32_t>(aligned & 1023u);
  const int32_t y0 = table[base];
  const int32_t a1 = table[base + 1];
  const int32_t a2 = table[base + 2];
  // r = (a2 * t + a1) * t in Q15 with t = frac / 1024. Bounds with |a| <= 32768
  // and frac <= 1023: |(a2 * frac) >> 5| + |a1 * 32| <= 2096128, times frac
  // <= 2144338944, plus the rounding half stays below 2^31.
  int32_t r = add_i32(asr_i32(mul_i32(a2, frac_q10), 5), mul_i32(a1, 32));
  r = mul_i32(r, frac_q10);
  r = asr_i32(add_i32(r, 16384), 15);
  // y0 + r can leave int16 where the quadratic overshoots between its points.
  return saturate_i16(y0 + r);
}

}  // namespace voxlet
