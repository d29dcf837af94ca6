// Scales each channel value down by a power of its noise estimate, then softens the result with a
// knee. pcan_data_alloc comes first: it copies the settings and, for fixed point, samples
// gain_curve into a table that lives in the arena. pcan_apply then rewrites the values in place,
// reading that table or computing the power in float. Both calls need the same smoothing_bits and
// input_correction_bits, because the table has them built in.
#define VOXLET_UNIT "voxlet/frontend/pcan"

#include "voxlet/frontend/pcan.h"

#include <cmath>

#include "voxlet/base/log.h"
#include "voxlet/math/fixed_point.h"
#include "voxlet/math/wide_dynamic_function.h"

namespace voxlet {
namespace {

// Handed to the table builder as untyped user_data and cast back in gain_curve, so the two must
// agree on this type.
struct GainCurve {
  float strength;
  float offset;
  int32_t gain_bits;
  int32_t input_bits;  // smoothing_bits - input_correction_bits
};

// g(x) = min(32767, round(2^gain_bits * (x / 2^input_bits + offset)^(-strength))),
// single precision, half rounded up. Values below the int16 range (only for
// a negative base, which a sane offset never gives) and NaN become 0.
int16_t gain_curve(uint32_t x, const void* user_data) {
  const GainCurve* c = static_cast<const GainCurve*>(user_data);
  const float base = static_cast<float>(x) / ldexpf(1.0f, c->input_bits) + c->offset;
  const float gain = ldexpf(1.0f, c->gain_bits) * powf(base, -c->strength);
  const float rounded = floorf(gain + 0.5f);
  // The negated test also catches NaN, which fails every ordered comparison and must not reach the
  // cast.
  if (!(rounded >= 0.0f)) return 0;
  if (rounded >= 32767.0f) return 32767;
  return static_cast<int16_t>(rounded);
}

}  // namespace

bool pcan_data_alloc(const PcanAutoGainControlConfig* config, int32_t smoothing_bits,
                     int32_t input_correction_bits, PcanAutoGainControlData* data, Arena* arena) {
  *data = PcanAutoGainControlData{};
  data->mode = config->mode;
  // Off counts as success; strength, offset and the table keep their zero values.
  if (!pcan_enabled(data)) return true;
  data->strength = config->strength;
  data->offset = config->offset;
  if (data->mode != kPcanFixed) return true;

  // For example 21 - 3 - 12 = 6. A negative result is refused because pcan_apply uses it as an
  // unsigned right-shift count.
  const int32_t snr_shift = int32_t{config->gain_bits} - input_correction_bits - 12;
  if (snr_shift < 0) {
    log_message("PcanAutoGainControlConfig.gain_bits %d gives a negative snr_shift %d.\n",
                config->gain_bits, snr_shift);
    return false;
  }
  data->snr_shift = snr_shift;
  const GainCurve curve{config->strength, config->offset, config->gain_bits,
                        smoothing_bits - input_correction_bits};
  uint32_t size = 0;
  int16_t* table = wide_dynamic_function_alloc(gain_curve, &curve, nullptr, &size, arena);
  // data already says mode 2 but has no table, so after a false return it must not be given to
  // pcan_apply.
  if (table == nullptr) return false;
  data->gain_lut = table;
  data->gain_lut_size = static_cast<int32_t>(kWideDynamicFunctionTableSize);
  return true;
}

void pcan_apply(const PcanAutoGainControlData* data, int32_t smoothing_bits, int32_t input_correction_bits,
                int32_t output_scale, const uint32_t* noise_estimate, int32_t num_channels,
                uint32_t* values) {
  if (data->mode == kPcanFloat) {
    const float input_scale = ldexpf(1.0f, input_correction_bits);
    const float noise_scale = ldexpf(1.0f, input_correction_bits - smoothing_bits);
    const float scale = static_cast<float>(output_scale);
    for (int32_t i = 0; i < num_channels; ++i) {
      float f = (static_cast<float>(values[i]) * input_scale) *
                powf(data->offset + static_cast<float>(noise_estimate[i]) * noise_scale, -data->strength);
      f = static_cast<float>(sqrt(static_cast<double>(2.0f + f * f)) - static_cast<double>(1.4142135f));
      if (!(f > 0.0f)) f = 0.0f;
      values[i] = trunc_float_to_u32_saturating(0.5f + f * scale);
    }
  } else if (data->mode == kPcanFixed) {
    const unsigned shift = static_cast<unsigned>(data->snr_shift);
    for (int32_t i = 0; i < num_channels; ++i) {
      // The table holds values in 0..32767 (taken as unsigned).
      const uint32_t gain = static_cast<uint16_t>(wide_dynamic_function_eval(noise_estimate[i], data->gain_lut));
      // A 32-bit value times a 15-bit gain can need 47 bits, hence the 64-bit product. Value 100
      // with gain 32767 and shift 6 gives s = 51198, and then (51198 >> 6) - 64 = 735.
      const uint64_t s = shr_u64_or_zero(mul_u32_to_u64(values[i], gain), shift);
      // Q12 in, Q6 out: x^2 / 4 below x = 2 (s < 8192: s^2 < 2^26), else x - 1.
      values[i] = s < 8192 ? static_cast<uint32_t>((s * s) >> 20) : saturate_u32((s >> 6) - 64);
    }
  }
}

}  // namespace voxlet
