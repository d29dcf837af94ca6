// Mode 1: 3:2 polyphase decimation (24000 -> 16000).
//
// With s the input preceded by 8 zeros, outputs alternate between two phases:
// output 2j is phase A over s[3j ... 3j+8], output 2j+1 phase B over
// s[3j+1 ... 3j+10]:
//   A: 16 (w0 + w8) - 4 (w1 + w7) - 32 (w2 + w6) + 71 (w3 + w5) + 168 w4
//   B: 8 (w0 + w9) + 6 (w1 + w8) - 18 (w2 + w7) + 20 (w3 + w6) + 119 (w4 + w5)
// Both tap sets sum to 270. acc / 256 rounds toward zero and is clamped to the
// full 16-bit range -32768 ... 32767.
//
// Bound: absolute tap sums 414 (A) and 342 (B), so |acc| < 2^24.
//
// The history holds the stream from the next window start on: 8 context samples
// plus history_count (0 ... 9) newer ones. A call moves at most
// min(9 - history_count, n, 3c/2 + 1) new samples into it (c = output room);
// when the output room runs out while a further window was available on the
// caller's input, it keeps the 8 samples from the next window start on.
#include "voxlet/decimation/modes.h"
#include "voxlet/decimation/windowed_stage.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace decimation_internal {

namespace {

constexpr int32_t kContext = 8;

struct ThreeToTwoKernel {
  int32_t phase_a;  // 1: the next window is an A window

  int32_t window() const { return phase_a ? 9 : 10; }

  int16_t filter(const int16_t* w) const {
    int32_t acc;
    if (phase_a) {
      acc = 16 * (w[0] + w[8]) - 4 * (w[1] + w[7]) - 32 * (w[2] + w[6]) + 71 * (w[3] + w[5]) +
            168 * w[4];
    } else {
      acc = 8 * (w[0] + w[9]) + 6 * (w[1] + w[8]) - 18 * (w[2] + w[7]) + 20 * (w[3] + w[6]) +
            119 * (w[4] + w[5]);
    }
    return saturate_i16(div_pow2_toward_zero_i32(acc, 8));
  }

  // A windows start at 3j, B windows at 3j + 1.
  int32_t advance() {
    const int32_t step = phase_a ? 1 : 2;
    phase_a = !phase_a;
    return step;
  }

  int32_t move_limit(int32_t room) const {
    const int64_t limit = int64_t{3} * room / 2 + 1;
    return limit > INT32_MAX ? INT32_MAX : static_cast<int32_t>(limit);
  }
};

}  // namespace

void three_to_two_decimate(const int16_t* input, int32_t input_count, ThreeToTwoState* state,
                           int32_t* consumed, int16_t* output, int32_t output_capacity,
                           int32_t* produced) {
  ThreeToTwoKernel kernel{state->next_phase != 0 ? 1 : 0};
  int32_t len = kContext + state->history_count;
  run_windowed_stage(kernel, state->history, &len, kThreeToTwoHistory, kContext, input,
                     input_count, output, output_capacity, consumed, produced);
  // The history never holds fewer than the 8 context samples.
  state->history_count = static_cast<uint8_t>(len - kContext);
  state->next_phase = kernel.phase_a;
}

}  // namespace decimation_internal
}  // namespace voxlet
