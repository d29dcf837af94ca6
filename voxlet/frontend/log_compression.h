// Log compression of the channel values into the int16 feature vector.
//
// With the log on, each uint32 channel value v becomes
//   x = v * 2^input_correction_bits   (a left shift in 32 bits, 0 for shifts of
//                                      32 or more; a right shift when negative)
//   feature = 0 when x < 2, else min(round(output_scale * ln x), 32767),
// with the integer log of the math library (fixed_log). Without the log the
// feature is min(v, 32767). Features are therefore in 0..32767.
#ifndef VOXLET_FRONTEND_LOG_COMPRESSION_H_
#define VOXLET_FRONTEND_LOG_COMPRESSION_H_

#include <cstdint>

namespace voxlet {

// values[0..count-1] (uint32) to features out[0..count-1] (int16). out may
// share storage with values only if it never runs ahead of them (it does not
// here: element c is read before out[c] is written).
void log_compress(const uint32_t* values, int32_t count, int16_t* out, int32_t output_scale,
                  int32_t input_correction_bits);

// The same conversion without the log (apply_log_to_filterbank_output = 0).
void saturate_features(const uint32_t* values, int32_t count, int16_t* out);

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_LOG_COMPRESSION_H_
