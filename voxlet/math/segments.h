// Segmented integer approximations of e^(-x) and of the logistic function,
// the working core of fixed_softmax and fixed_sigmoid.
//
// Formats: the argument g is Q16 (65536 stands for 1.0) and non-negative;
// results are Q25 (33554432 = 2^25 stands for 1.0). Each function selects a
// row by bit_length(g) and evaluates a small integer polynomial with floor
// divisions. The rows are fixed: hotword and endpointer thresholds are tuned on
// scores computed with exactly these integers, so they are reproduced as they
// are, not recomputed from a floating-point exponential. Inside the coarse
// rows the approximations depart from the true curves by up to about 0.03
// (e^(-x), bit lengths 15-19) and 0.007 (logistic, bit lengths 15-19).
#ifndef VOXLET_MATH_SEGMENTS_H_
#define VOXLET_MATH_SEGMENTS_H_

#include <cstdint>

namespace voxlet {

constexpr int32_t kSegmentOneQ25 = 1 << 25;
// Arguments at or beyond 2^21 (32.0) lie past the last row of both tables.
constexpr uint32_t kSegmentArgumentLimitQ16 = 1u << 21;

// E(g) ~ 2^25 * e^(-g / 65536), g >= 0. E(0) = 2^25; E(g) = 0 from g = 2^20.
int32_t exp_neg_q25(uint32_t g_q16);

// L ~ 2^25 / (1 + e^(-x)) with |x| = g / 65536 and x negative when `negative`.
// The two sides are separate rows (not mirror images of each other).
// L(0) = 2^24; from g = 2^20 it is 2^25 (positive side) or 0 (negative side).
int32_t logistic_q25(uint32_t g_q16, bool negative);

// The Q16 argument g = floor(d * 65536 / a) of a non-negative difference or
// magnitude d (the real value is d / a), clamped to kSegmentArgumentLimitQ16
// (every clamped value lies beyond the last row). d below 65536 is divided in
// 32 bits, larger d in 64 bits. a = 0 is read as the limit a -> 0+: g = 0 for
// d = 0, beyond the last row otherwise.
uint32_t segment_argument_q16(uint32_t d, uint32_t a);

}  // namespace voxlet

#endif  // VOXLET_MATH_SEGMENTS_H_
