// Mode 0: 2:1 decimation with a stateless 15-tap half-band filter
// (16000 -> 8000, 32000 -> 16000).
//
// Output j is the filter over x[2j] ... x[2j+14]; the taps at odd offsets other
// than the centre are zero:
//   acc = 128 x7 + 81 (x6 + x8) - 25 (x4 + x10) + 16 (x2 + x12) - 8 (x0 + x14)
// (window offsets; tap sum 256, so unity gain at DC). acc / 256 rounds toward
// zero and is clamped to -32767 ... 32767.
//
// Bound: the absolute tap sum is 388, so |acc| <= 388 * 32768 < 2^24.
//
// The stage keeps no history: a call consumes exactly 2 samples per output and
// leaves the samples a later output still needs in the caller's buffer.
#include "voxlet/decimation/modes.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace decimation_internal {

namespace {
constexpr int32_t kHalfBandTaps = 15;
}  // namespace

void half_band_decimate(const int16_t* input, int32_t input_count, int32_t* consumed,
                        int16_t* output, int32_t output_capacity, int32_t* produced) {
  int32_t count = 0;
  if (input_count >= kHalfBandTaps) count = (input_count - kHalfBandTaps) / 2 + 1;
  if (count > output_capacity) count = output_capacity;
  for (int32_t j = 0; j < count; ++j) {
    const int16_t* w = input + 2 * j;
    const int32_t acc = 128 * w[7] + 81 * (w[6] + w[8]) - 25 * (w[4] + w[10]) +
                        16 * (w[2] + w[12]) - 8 * (w[0] + w[14]);
    output[j] = saturate_symmetric_i16(div_pow2_toward_zero_i32(acc, 8));
  }
  *consumed = 2 * count;
  *produced = count;
}

}  // namespace decimation_internal
}  // namespace voxlet
