// Conversion of the models' float thresholds to the integer formats the
// scorers compare against.
//
// A threshold p in [0, 1] becomes p x 2^bits truncated toward zero, as an
// unsigned integer of which the low 16 bits are kept: Q15 for hotword
// thresholds (1.0 -> 32768), Q8 for speaker thresholds (1.0 -> 256).
// Out-of-range floats from a model convert as the 32-bit ARM target's
// float-to-unsigned conversion does (negative values and NaN give 0, values of
// 2^32 or more saturate) before the low 16 bits are taken, so no float input
// can reach an undefined conversion.
#ifndef VOXLET_HOTWORD_THRESHOLDS_H_
#define VOXLET_HOTWORD_THRESHOLDS_H_

#include <cstdint>

#include "voxlet/math/fixed_point.h"

namespace voxlet {

// The float that marks an optional threshold as "not set".
constexpr float kThresholdNotSet = -1.0f;

inline bool threshold_is_set(float value) { return value != kThresholdNotSet; }

inline uint16_t threshold_to_q15(float value) {
  return wrap_u16(trunc_float_to_u32_saturating(value * 32768.0f));
}

inline uint16_t threshold_to_q8(float value) {
  return wrap_u16(trunc_float_to_u32_saturating(value * 256.0f));
}

}  // namespace voxlet

#endif  // VOXLET_HOTWORD_THRESHOLDS_H_
