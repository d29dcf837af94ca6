// Spectral subtraction: removes a running per-channel noise estimate from the
// filterbank magnitudes.
//
// Coefficients are Q14 (16384 = 1.0). Per channel i of a frame, with v the
// filterbank magnitude (uint32, in place) and (s, s1) = (smoothing,
// one_minus_smoothing) for even i, (alternate_smoothing,
// alternate_one_minus_smoothing) for odd i:
//   c = v << smoothing_bits                                     (32 bits)
//   noise_estimate[i] = (c * s + noise_estimate[i] * s1) >> 14  (64-bit unsigned)
//   clamping: noise_estimate[i] = min(noise_estimate[i], c); n = noise_estimate[i]
//   else:     n = min(noise_estimate[i], c), the estimate kept as computed
//   v = max((v * min_signal_remaining) >> 14, (c - n) >> smoothing_bits)
// So the output never falls below min_signal_remaining times the input, and the
// noise estimates hold the noise magnitude scaled up by 2^smoothing_bits (the
// form PCAN reads them in).
//
// The stage is disabled when min_signal_remaining is exactly 1.0 and PCAN is
// off: every field is 0 except smoothing_bits = kSpectralSubtractionDisabled,
// and states keep no estimates.
#ifndef VOXLET_FRONTEND_NOISE_REDUCTION_H_
#define VOXLET_FRONTEND_NOISE_REDUCTION_H_

#include <cstdint>

#include "voxlet/frontend/config.h"

namespace voxlet {

// smoothing_bits value (0xFFFF) that marks the stage as disabled.
constexpr int16_t kSpectralSubtractionDisabled = -1;

struct SpectralSubtractionData {
  uint32_t smoothing;                      // Q14 trunc(smoothing * 16384)
  uint32_t one_minus_smoothing;            // Q14 ceil((1 - smoothing) * 16384)
  uint32_t min_signal_remaining;           // Q14 trunc(min_signal_remaining * 16384)
  int32_t clamping;                        // boolean
  int16_t smoothing_bits;                  // extra bits of the estimates; -1 (0xFFFF) = disabled
  uint32_t alternate_smoothing;            // Q14 coefficient of odd channels
  uint32_t alternate_one_minus_smoothing;  // Q14
};

struct SpectralSubtractionState {
  uint16_t num_channels;     // channels with an estimate; 0 when the stage is disabled
  uint32_t* noise_estimate;  // [num_channels] noise magnitude << smoothing_bits
};

// Derives `data` from the configuration and the PCAN mode (0 = PCAN off).
// Fails, logging "SpectralSubtractionConfig.smoothing_bits %d out of range
// [0, 31].\n", when the stage is enabled with a shift count that is not one.
bool spectral_subtraction_data_init(const SpectralSubtractionConfig* config, int32_t pcan_mode,
                                    SpectralSubtractionData* data);

inline bool spectral_subtraction_enabled(const SpectralSubtractionData* data) {
  return data->smoothing_bits != kSpectralSubtractionDisabled;
}

// Applies the stage to values[0 .. state->num_channels - 1] in place.
void spectral_subtraction_apply(const SpectralSubtractionData* data, SpectralSubtractionState* state,
                                uint32_t* values);

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_NOISE_REDUCTION_H_
