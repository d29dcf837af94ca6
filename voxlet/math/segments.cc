#include "voxlet/math/segments.h"

#include "voxlet/math/fixed_point.h"

namespace voxlet {

// The rows below are the library's fixed approximation tables (n = bit length
// of g; every "/ 2^k" is a floor division, written as an arithmetic shift).
// They are transcribed verbatim, including the coarse quadratic rows that
// evaluate on a step m of several hundred or thousand units of g and the
// constants whose small offsets from the true curve are part of the tables
// (for example E(98304) = 6491778 where 2^25 * e^-1.5 ~ 7487086).
//
// Overflow: g < 2^21 whenever a row is evaluated. The products in rows 9 and
// 13 of E leave 31 bits before the subtraction while the difference fits;
// they (and row 14, whose terms are of the same form) are formed with explicit
// 32-bit wrapping, which gives the exact difference. The other products stay
// within int32 (bounds noted where they come close).

int32_t exp_neg_q25(uint32_t g_q16) {
  const int n = bit_length_u32(g_q16);
  if (n > 20) return 0;
  const int32_t g = static_cast<int32_t>(g_q16);
  int32_t m;
  switch (n) {
    case 0: return 33554432;
    case 1: return 33553920;
    case 2:
    case 3: return 33554432 - 512 * g;
    case 4: return 33554430 + asr_i32(mul_i32(-2047, g), 2);
    case 5: return asr_i32(67108859 + asr_i32(mul_i32(-16377, g), 4), 1);
    case 6: return asr_i32(134217698 + asr_i32(mul_i32(-32745, g), 4), 2);
    case 7: return 33521680 + asr_i32(8376385 - mul_i32(130881, g), 8);
    case 8: return 33488960 + asr_i32(16728193 - mul_i32(130689, g), 8);
    case 9:  // 8339713 * g reaches 4.26e9; the difference is in [-2126626814, 1]
      return 33423872 +
             asr_i32(wrapping_sub_i32(2134966529, wrapping_mul_i32(8339713, g)), 14);
    case 10: return 33293309 + asr_i32(4145472 + asr_i32(mul_i32(-64773, g), 3), 4);
    case 11: return 33034219 + asr_i32(2048608 + asr_i32(mul_i32(-64019, g), 5), 2);
    case 12: return 33522677 + asr_i32(mul_i32(-500303, g), 10);  // |product| < 2.05e9
    case 13:  // 477451 * g reaches 3.91e9; the difference is in [-1955161845, 0]
      return 31521472 +
             asr_i32(wrapping_sub_i32(1955639296, wrapping_mul_i32(477451, g)), 10);
    case 14:
      return 29611682 +
             asr_i32(wrapping_sub_i32(445374464, wrapping_mul_i32(54367, g)), 7);
    case 15:  // m in 0..31
      m = asr_i32(g - 16384, 9);
      return 26132218 + mul_i32(m, asr_i32(mul_i32(22581, m), 4) - 225799);
    case 16:  // m in 0..15
      m = asr_i32(g - 32768, 11);
      return 20351792 + mul_i32(m, mul_i32(15640, m) - 750737);
    case 17:  // m in 0..31
      m = asr_i32(g - 65536, 11);
      return 12343986 + mul_i32(m, mul_i32(7620, m) - 487683);
    case 18:  // m in 0..63
      m = asr_i32(g - 131072, 11);
      return 4541099 + mul_i32(m, asr_i32(mul_i32(7669, m), 3) - 122704);
    case 19:  // m in 0..31
      m = asr_i32(g - 262144, 13);
      return 614571 + mul_i32(m, asr_i32(mul_i32(2356, m) - 150829, 2));
    default:  // 20: m is 0 or 1
      m = asr_i32(g - 524288, 18);
      return 11256 - 11252 * m;
  }
}

namespace {

// Logistic, x >= 0. The largest products (rows 11 and 12) stay below 2^31.
int32_t logistic_positive_q25(uint32_t g_q16) {
  const int n = bit_length_u32(g_q16);
  if (n > 21) return 33554432;
  const int32_t g = static_cast<int32_t>(g_q16);
  int32_t m;
  switch (n) {
    case 0: return 16777216;
    case 1: return 16777344;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8:
    case 9: return 16777216 + 128 * g;
    case 10: return 16777220 + asr_i32(mul_i32(1048527, g), 13);
    case 11: return 16777232 + asr_i32(mul_i32(1048431, g), 13);
    case 12: return 16777345 + asr_i32(mul_i32(523989, g), 12);
    case 13: return 17301333 + asr_i32(mul_i32(523095, g - 4096), 12);
    case 14: return 17824429 + asr_i32(mul_i32(259771, g - 8192), 11);
    case 15: return 18863513 + asr_i32(mul_i32(63211, g - 16384), 9);
    case 16: return 20886269 + asr_i32(mul_i32(56937, g - 32768), 9);
    case 17:  // m in 0..63
      m = asr_i32(g - 65536, 10);
      return 24530255 + mul_i32(m, 107946 - 460 * m);
    case 18:  // m in 0..511
      m = asr_i32(g - 131072, 8);
      return 29554646 + mul_i32(m, asr_i32(51408 + asr_i32(mul_i32(-3109, m), 6), 2));
    case 19:  // m in 0..1023
      m = asr_i32(g - 262144, 8);
      return 32950915 + asr_i32(mul_i32(m, 18508 - 9 * m), 4);
    case 20: return 33553021;
    default:  // 21: that is 33554432
      return 33554417 + 15 * asr_i32(g, 20);
  }
}

// Logistic, x < 0 (g from -x).
int32_t logistic_negative_q25(uint32_t g_q16) {
  const int n = bit_length_u32(g_q16);
  if (n > 20) return 0;
  const int32_t g = static_cast<int32_t>(g_q16);
  int32_t m;
  switch (n) {
    case 0: return 16777216;
    case 1: return 16777088;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8:
    case 9: return 16777216 - 128 * g;
    case 10: return 16711680 + asr_i32(67105785 + asr_i32(mul_i32(-1048527, g), 3), 10);
    case 11: return 16777200 + asr_i32(mul_i32(-1048431, g), 13);
    case 12: return 16777087 + asr_i32(mul_i32(-523989, g), 12);
    case 13: return 16253099 + asr_i32(mul_i32(-523095, g - 4096), 12);
    case 14: return 15730003 + asr_i32(mul_i32(-259771, g - 8192), 11);
    case 15: return 14690919 + asr_i32(mul_i32(-63211, g - 16384), 9);
    case 16: return 12668163 + asr_i32(mul_i32(-56937, g - 32768), 9);
    case 17:  // m in 0..63
      m = asr_i32(g - 65536, 10);
      return 9024177 + mul_i32(m, 460 * m - 107946);
    case 18:  // m in 0..31
      m = asr_i32(g - 131072, 12);
      return 3999786 + mul_i32(m, mul_i32(3109, m) - 205634);
    case 19:  // m in 0..16383; the product stays above -1.22e9
      m = asr_i32(g - 262144, 4);
      return 603517 +
             asr_i32(add_i32(mul_i32(m, asr_i32(mul_i32(578, m) - 18952533, 7)), 121), 11);
    default:  // 20: m is 0 or 1
      m = asr_i32(g - 524288, 18);
      return 11252 - 11248 * m;
  }
}

}  // namespace

int32_t logistic_q25(uint32_t g_q16, bool negative) {
  return negative ? logistic_negative_q25(g_q16) : logistic_positive_q25(g_q16);
}

uint32_t segment_argument_q16(uint32_t d, uint32_t a) {
  if (a == 0) return d == 0 ? 0u : kSegmentArgumentLimitQ16;
  if (d < 65536u) return min_u32((d << 16) / a, kSegmentArgumentLimitQ16);
  const uint64_t g = (uint64_t{d} << 16) / a;
  return g >= kSegmentArgumentLimitQ16 ? kSegmentArgumentLimitQ16 : static_cast<uint32_t>(g);
}

}  // namespace voxlet
