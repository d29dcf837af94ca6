// Output nonlinearities of the native network engine: the softmax and
// logistic functions on integer scores.
//
// Inputs: int32 scores; the real-valued score of element i is scores[i] / a.
// Outputs: probabilities in units of 1/b in `out` (uint16) and the same
// probabilities as floats in `out_float`. The network engine passes
// b = 32768 (Q15). b must be in 1..65536 so that b - 1 fits the uint16 output;
// other values are clamped into that range (and rejected in VOXLET_FIXED_DEBUG
// builds). a = 0 is read as the limit a -> 0+ (scores become +-infinity, zero
// stays zero) instead of dividing by zero.
//
// The three functions never allocate; `scores`, `out` and `out_float` hold
// `count` elements each and must not overlap. count <= 0 does nothing.
#ifndef VOXLET_MATH_NONLINEARITIES_H_
#define VOXLET_MATH_NONLINEARITIES_H_

#include <cstdint>

namespace voxlet {

// Fixed-point softmax over the segmented e^(-x) (segments.h): each element's
// weight is E((max - score) * 65536 / a), out[i] = weight / (sum / b) capped at
// b - 1, out_float[i] = out[i] / b (the quantised probability). out_float also
// serves as the scratch for the weights while the sum is formed. The sum is
// kept in 64 bits, so any count is safe (for fewer than 128 elements this is
// the same as a 32-bit sum).
void fixed_softmax(const int32_t* scores, int32_t count, uint32_t a, uint32_t b,
                   uint16_t* out, float* out_float);

// Fixed-point logistic over the segmented 1 / (1 + e^(-x)) (segments.h):
// out[i] = min(L * b / 2^25, 32767) with L the Q25 logistic of scores[i] / a
// (L >> 10 for b = 32768), out_float[i] = out[i] / b. A zero score gives 16384
// for b = 32768; scores of 16 * a or more give 32767, of -16 * a or less 0.
void fixed_sigmoid(const int32_t* scores, int32_t count, uint32_t a, uint32_t b,
                   uint16_t* out, float* out_float);

// Single-precision softmax: v = float(score) / float(a), e = expf(v - max v),
// p = e / sum e (summed in index order); out_float[i] = p,
// out[i] = min(trunc(p * float(b)), b - 1).
void float_softmax(const int32_t* scores, int32_t count, uint32_t a, uint32_t b,
                   uint16_t* out, float* out_float);

}  // namespace voxlet

#endif  // VOXLET_MATH_NONLINEARITIES_H_
