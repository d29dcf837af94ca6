// Per-channel gain control normalised by the noise estimate (PCAN).
//
// Each filterbank magnitude v (uint32, after spectral subtraction) is divided
// by a power of its channel's noise estimate N (the spectral subtraction
// state, noise magnitude << smoothing_bits), then passed through a soft knee:
//
//  * mode 1, float: with icb = input_correction_bits, sb = smoothing_bits,
//      f = (v 2^icb) (offset + N 2^(icb - sb))^(-strength)        single precision
//      f = sqrt(2 + f^2) - 1.4142135                             (sqrt in double)
//      v = trunc(0.5 + max(f, 0) * output_scale)
//  * mode 2, fixed point: G = gain_lut(N), a wide dynamic function table of
//      g(x) = min(32767, round(2^gain_bits (x / 2^(sb - icb) + offset)^(-strength)));
//      s = (v G) >> snr_shift (64-bit; s is the normalised magnitude in Q12),
//      v = s^2 >> 20 below s = 8192 (x^2 / 4 below x = 2), else (s >> 6) - 64
//      (x - 1 above): the result is Q6, continuous at s = 8192 (both give 64).
//  * mode 0 (or any other value): off.
#ifndef VOXLET_FRONTEND_PCAN_H_
#define VOXLET_FRONTEND_PCAN_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/frontend/config.h"

namespace voxlet {

constexpr int32_t kPcanOff = 0;
constexpr int32_t kPcanFloat = 1;
constexpr int32_t kPcanFixed = 2;

struct PcanAutoGainControlData {
  int32_t mode;           // 0 off, 1 float, 2 fixed point
  float strength;         // modes 1 and 2
  float offset;           // modes 1 and 2
  int32_t gain_lut_size;  // 125 in mode 2, else 0
  int16_t* gain_lut;      // mode 2: wide dynamic function table of the gain curve
  int32_t snr_shift;      // mode 2: gain_bits - input_correction_bits - 12
};

inline bool pcan_enabled(const PcanAutoGainControlData* data) {
  return data->mode == kPcanFloat || data->mode == kPcanFixed;
}

// Builds `data` for the configuration, given the spectral subtraction's
// smoothing_bits and the front end's input_correction_bits; the gain table
// (mode 2) comes from the arena. Fails when the table cannot be built (its
// builder logs why) or, in mode 2, when snr_shift would be negative
// ("PcanAutoGainControlConfig.gain_bits %d gives a negative snr_shift %d.\n").
bool pcan_data_alloc(const PcanAutoGainControlConfig* config, int32_t smoothing_bits,
                     int32_t input_correction_bits, PcanAutoGainControlData* data, Arena* arena);

// Applies the mode to values[0..num_channels-1] in place, reading
// noise_estimate[0..num_channels-1]. Does nothing when PCAN is off.
void pcan_apply(const PcanAutoGainControlData* data, int32_t smoothing_bits, int32_t input_correction_bits,
                int32_t output_scale, const uint32_t* noise_estimate, int32_t num_channels,
                uint32_t* values);

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_PCAN_H_
