// Natural logarithm of an integer, scaled by an integer factor.
//
// Method: log2 x = m + log2(1 + f) with m the index of the top bit and f the
// fraction below it in Q16. log2(1 + f) is written as f + c(f), where the
// correction c is read from a 129-entry table over 128 equal segments of f.
// The natural log follows by multiplying with ln 2 in Q16 (45426).
#ifndef VOXLET_MATH_FIXED_LOG_H_
#define VOXLET_MATH_FIXED_LOG_H_

#include <cstdint>

namespace voxlet {

constexpr int kLogCorrectionEntries = 129;
// Entry k = round(65536 * (log2(1 + k/128) - k/128)), k = 0..128.
extern const uint16_t kLogCorrectionTable[kLogCorrectionEntries];

// round(scale * ln x) in the caller's integer units (x >= 1; 0 is taken as 1,
// giving 0). scale = 65536 gives ln x in Q16 (fixed_log(2, 65536) = 45426).
// The final product is formed in 32-bit unsigned arithmetic: it cannot wrap for
// any x as long as scale <= 2954 (scale * ln(2^32) < 2^32). Larger scales are
// the caller's to bound by the range of x; past that the result wraps modulo
// 2^32 before the final shift (defined, but meaningless).
uint32_t fixed_log(uint32_t x, uint32_t scale);

}  // namespace voxlet

#endif  // VOXLET_MATH_FIXED_LOG_H_
