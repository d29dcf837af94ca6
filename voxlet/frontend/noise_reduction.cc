// Tracks a smoothed noise estimate per channel and subtracts it from the channel magnitudes in
// place. Initialization turns float settings into Q14 coefficients once, so the per-frame step
// uses integers only. The estimates carry over from frame to frame in the state, so frames must be
// applied in order.
#define VOXLET_UNIT "voxlet/frontend/noise_reduction"

#include "voxlet/frontend/noise_reduction.h"

#include <cmath>

#include "voxlet/base/log.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace {

uint32_t q14_trunc(float v) { return trunc_float_to_u32_saturating(v * 16384.0f); }
// Rounding up complements q14_trunc: for 0.04 the pair is 655 + 15729 = 16384, where truncating
// both would give 16383 and let the estimate sag.
uint32_t q14_ceil(float v) { return trunc_float_to_u32_saturating(ceilf(v * 16384.0f)); }

}  // namespace

bool spectral_subtraction_data_init(const SpectralSubtractionConfig* config, int32_t pcan_mode,
                                    SpectralSubtractionData* data) {
  // Tested before the range check, so a disabled stage accepts any smoothing_bits. A floor of 1.0
  // makes subtraction pointless, but PCAN still needs the estimates.
  if (config->min_signal_remaining == 1.0f && pcan_mode == 0) {
    *data = SpectralSubtractionData{};
    data->smoothing_bits = kSpectralSubtractionDisabled;
    return true;
  }
  if (config->smoothing_bits < 0 || config->smoothing_bits > 31) {
    log_message("SpectralSubtractionConfig.smoothing_bits %d out of range [0, 31].\n",
                config->smoothing_bits);
    return false;
  }
  const float smoothing = config->smoothing;
  const float alternate = config->alternate_smoothing > 0.0f ? config->alternate_smoothing : smoothing;
  data->smoothing = q14_trunc(smoothing);
  data->one_minus_smoothing = q14_ceil(1.0f - smoothing);
  data->min_signal_remaining = q14_trunc(config->min_signal_remaining);
  data->clamping = config->clamping;
  data->smoothing_bits = static_cast<int16_t>(config->smoothing_bits);
  data->alternate_smoothing = q14_trunc(alternate);
  data->alternate_one_minus_smoothing = q14_ceil(1.0f - alternate);
  return true;
}

void spectral_subtraction_apply(const SpectralSubtractionData* data, SpectralSubtractionState* state,
                                uint32_t* values) {
  // A disabled stage would give a huge count here, but its state has 0 channels, so the loop does
  // not run.
  const unsigned bits = static_cast<unsigned>(data->smoothing_bits);  // 0..31
  const int32_t count = state->num_channels;
  uint32_t* noise = state->noise_estimate;
  for (int32_t i = 0; i < count; ++i) {
    const bool odd = (i & 1) != 0;
    const uint64_t s = odd ? data->alternate_smoothing : data->smoothing;
    const uint64_t s1 = odd ? data->alternate_one_minus_smoothing : data->one_minus_smoothing;
    const uint32_t v = values[i];
    const uint32_t c = shl_u32_or_zero(v, bits);
    // Unsigned 64-bit arithmetic: wraps only for coefficients far beyond 1.0.
    uint32_t estimate = static_cast<uint32_t>((c * s + uint64_t{noise[i]} * s1) >> 14);
    uint32_t n;
    // Clamping lowers the stored estimate too, so the next frame starts from it; otherwise only
    // the amount subtracted is capped. Either way n <= c, so c - n cannot wrap.
    if (data->clamping) {
      if (estimate > c) estimate = c;
      n = estimate;
    } else {
      n = estimate < c ? estimate : c;
    }
    noise[i] = estimate;
    // Taken from the unshifted input: v = 1000 with coefficient 819 gives a floor of 49.
    const uint32_t floor = static_cast<uint32_t>((uint64_t{v} * data->min_signal_remaining) >> 14);
    const uint32_t cleaned = shr_u32_or_zero(c - n, bits);
    values[i] = cleaned > floor ? cleaned : floor;
  }
}

}  // namespace voxlet
