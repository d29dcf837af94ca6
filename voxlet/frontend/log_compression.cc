// Turns uint32 channel values into int16 features, through a scaled integer logarithm or by
// clamping alone; both loops treat each channel independently and keep no state.
#define VOXLET_UNIT "voxlet/frontend/log_compression"

#include "voxlet/frontend/log_compression.h"

#include "voxlet/math/fixed_log.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {

void log_compress(const uint32_t* values, int32_t count, int16_t* out, int32_t output_scale,
                  int32_t input_correction_bits) {
  const uint32_t scale = static_cast<uint32_t>(output_scale);
  for (int32_t c = 0; c < count; ++c) {
    const uint32_t x = input_correction_bits >= 0
                           ? shl_u32_or_zero(values[c], static_cast<unsigned>(input_correction_bits))
                           : shr_u32_or_zero(values[c], static_cast<unsigned>(-input_correction_bits));
    // Handled apart because ln 0 is undefined and ln 1 is 0.
    if (x < 2) {
      out[c] = 0;
    } else {
      const uint32_t l = fixed_log(x, scale);
      // With scale 2954, x = 2^30 gives about 61427, which would turn negative in int16 without
      // the clamp.
      out[c] = static_cast<int16_t>(l > 32767 ? 32767 : l);
    }
  }
}

void saturate_features(const uint32_t* values, int32_t count, int16_t* out) {
  for (int32_t c = 0; c < count; ++c) out[c] = static_cast<int16_t>(values[c] > 32767 ? 32767 : values[c]);
}

}  // namespace voxlet
