// Mode 3: 3:1 decimation with a 17-tap filter (48000 -> 16000).
//
// With s the input preceded by 14 zeros, output j is the filter over
// w = s[3j ... 3j+16]:
//   acc = 512 (w0 + w1 + w15 + w16) - 751 (w3 + w13) - 1088 (w4 + w12)
//         + 2305 (w6 + w10) + 4837 (w7 + w9) + 5868 w8
// (taps 2, 5, 11 and 14 are zero; tap sum 18522). acc / 16384 rounds toward
// zero and is clamped to -32767 ... 32767.
//
// Bound: the absolute tap sum is 25878, so |acc| <= 25878 * 32768 < 2^30.
//
// The history holds the stream from the next window start on: 14 context
// samples plus history_count (0 ... 18) newer ones. A call moves at most
// min(18 - history_count, n, 3c) new samples into it (c = output room); when the
// output room runs out while a further window was available on the caller's
// input, it keeps the 14 samples from the next window start on.
#include "voxlet/decimation/modes.h"
#include "voxlet/decimation/windowed_stage.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace decimation_internal {

namespace {

constexpr int32_t kContext = 14;

struct ThreeToOneKernel {
  int32_t window() const { return 17; }

  int16_t filter(const int16_t* w) const {
    const int32_t acc = 512 * (w[0] + w[1] + w[15] + w[16]) - 751 * (w[3] + w[13]) -
                        1088 * (w[4] + w[12]) + 2305 * (w[6] + w[10]) + 4837 * (w[7] + w[9]) +
                        5868 * w[8];
    return saturate_symmetric_i16(div_pow2_toward_zero_i32(acc, 14));
  }

  int32_t advance() { return 3; }

  int32_t move_limit(int32_t room) const {
    const int64_t limit = int64_t{3} * room;
    return limit > INT32_MAX ? INT32_MAX : static_cast<int32_t>(limit);
  }
};

}  // namespace

void three_to_one_decimate(const int16_t* input, int32_t input_count, ThreeToOneState* state,
                           int32_t* consumed, int16_t* output, int32_t output_capacity,
                           int32_t* produced) {
  ThreeToOneKernel kernel;
  int32_t len = kContext + state->history_count;
  run_windowed_stage(kernel, state->history, &len, kThreeToOneHistory, kContext, input,
                     input_count, output, output_capacity, consumed, produced);
  // The history never holds fewer than the 14 context samples.
  state->history_count = static_cast<uint16_t>(len - kContext);
}

}  // namespace decimation_internal
}  // namespace voxlet
