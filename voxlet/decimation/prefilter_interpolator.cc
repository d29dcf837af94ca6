// Mode 2: 44100 -> 16000 (ratio 441/160 = 2.75625).
//
// 1. A second-order recursive low-pass turns each input sample x into a 32-bit
//    value: y = y1 + 64 x - (9 y2) / 16 (division toward zero), where y1 and y2
//    are the two previous outputs. Its poles have radius 3/4; its DC gain is
//    64 * 16 / 9.
// 2. The outputs go into a buffer that starts with two zero values; v is that
//    buffer stream. A call prefilters at most as many samples as the buffer has
//    room for.
// 3. A 10-phase 6-tap interpolator reads v: with phase p (0 ... 159) and window
//    start i, output = sum_k v[i+k] C[p / 16][k], divided by 16384 rounding
//    toward minus infinity and clamped to -32767 ... 32767; then if
//    p + 121 >= 160 the phase becomes p - 39 and i advances by 3, else
//    p + 121 and i advances by 2 (on average 2 + 121/160 samples per output).
//    After each filtering step the values before the next window start leave
//    the front of the buffer. Prefilling and filtering alternate until a
//    filtering step produces nothing.
//
// Bounds: the impulse response h of 1 / (1 - z^-1 + 9/16 z^-2) has
// sum |h| < 3.79, and the truncation of (9 y2) / 16 adds an error below 1 per
// step, so |y| <= 3.79 * (64 * 32768 + 1) < 7.94e6 and 9 y2 < 7.2e7. The rows
// of C are non-negative and sum to 144, so |acc| <= 144 * 7.94e6 < 1.15e9 < 2^31.
#include <cstring>

#include "voxlet/decimation/modes.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace decimation_internal {

namespace {

constexpr int32_t kTaps = 6;
constexpr int32_t kPhases = 160;
constexpr int32_t kPhaseStep = 121;  // 441 = 2 * 160 + 121

// Interpolation taps: row r serves phases 16r ... 16r + 15; every row sums to 144.
constexpr int8_t kInterpolationTaps[10][kTaps] = {
    {19, 33, 37, 34, 20, 1},  {17, 32, 36, 34, 22, 3},  {15, 30, 36, 35, 23, 5},
    {13, 29, 36, 35, 24, 7},  {11, 27, 36, 35, 26, 9},  {9, 26, 35, 36, 27, 11},
    {7, 24, 35, 36, 29, 13},  {5, 23, 35, 36, 30, 15},  {3, 22, 34, 37, 31, 17},
    {1, 20, 34, 37, 33, 19},
};

}  // namespace

void prefilter_decimate(const int16_t* input, int32_t input_count, PrefilterState* state,
                        int32_t* consumed, int16_t* output, int32_t output_capacity,
                        int32_t* produced) {
  int32_t* buffer = state->buffer;
  const int32_t capacity = state->buffer_capacity;
  int32_t y1 = state->recursion_values[0];
  int32_t y2 = state->recursion_values[1];
  int32_t fill = state->fill;
  int32_t phase = state->phase;
  int32_t used = 0;
  int32_t made = 0;
  for (;;) {
    int32_t m = capacity - fill;
    if (m > input_count - used) m = input_count - used;
    for (int32_t k = 0; k < m; ++k) {
      const int32_t y = y1 + 64 * input[used + k] - div_pow2_toward_zero_i32(9 * y2, 4);
      y2 = y1;
      y1 = y;
      buffer[fill + k] = y;
    }
    if (m > 0) {
      fill += m;
      used += m;
    }

    const int32_t made_before = made;
    int32_t i = 0;
    while (made < output_capacity && fill - i >= kTaps) {
      const int8_t* c = kInterpolationTaps[phase >> 4];
      const int32_t* v = buffer + i;
      const int32_t acc = v[0] * c[0] + v[1] * c[1] + v[2] * c[2] + v[3] * c[3] +
                          v[4] * c[4] + v[5] * c[5];
      output[made++] = saturate_symmetric_i16(div_pow2_floor_i32(acc, 14));
      if (phase + kPhaseStep >= kPhases) {
        phase -= kPhases - kPhaseStep;
        i += 3;
      } else {
        phase += kPhaseStep;
        i += 2;
      }
    }
    if (i > 0) {
      memmove(buffer, buffer + i, static_cast<size_t>(fill - i) * sizeof buffer[0]);
      fill -= i;
    }
    if (made == made_before) break;
  }
  state->recursion_values[0] = y1;
  state->recursion_values[1] = y2;
  state->fill = static_cast<uint16_t>(fill);
  state->phase = static_cast<uint16_t>(phase);
  *consumed = used;
  *produced = made;
}

}  // namespace decimation_internal
}  // namespace voxlet
