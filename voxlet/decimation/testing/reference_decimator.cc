/*
 * Computes decimated 16-bit streams from a complete input vector, with no state kept between
 * calls. reference_decimate selects a mode, which widens the samples to 64 bits, slides a
 * fixed-tap window over them and hands each weighted sum to its own saturating divide. Rounding
 * and clamp limits differ by mode, so the saturate helpers are not interchangeable. Outputs exist
 * only for windows that fit completely.
 */
#include "voxlet/decimation/testing/reference_decimator.h"

#include <cstddef>

namespace voxlet {
namespace testing {

namespace {

// Division of a (possibly negative) accumulator, written out without shifts.
int64_t divide_toward_zero(int64_t acc, int64_t divisor) { return acc / divisor; }
// Built-in division truncates, so a negative inexact quotient is lowered by one: -1 / 16384 gives
// 0, then -1. Needs a positive divisor.
int64_t divide_floor(int64_t acc, int64_t divisor) {
  int64_t q = acc / divisor;
  if (acc % divisor != 0 && acc < 0) --q;
  return q;
}

int16_t saturate_mode0(int64_t acc) {
  if (acc >= (int64_t{1} << 23)) return 32767;
  if (acc <= -(int64_t{1} << 23)) return -32767;
  return static_cast<int16_t>(divide_toward_zero(acc, 256));
}
// The lower limit is not the mirror of the upper: truncation still maps -8388863 to -32768, while
// -8388864 would give -32769.
int16_t saturate_mode1(int64_t acc) {
  if (acc > 8388607) return 32767;
  if (acc < -8388863) return -32768;
  return static_cast<int16_t>(divide_toward_zero(acc, 256));
}
// 536854528 is 32767 * 16384. Flooring already turns -536838145 into -32767, so the lower clamp
// joins the unclamped range without a jump.
int16_t saturate_mode2(int64_t acc) {
  if (acc >= 536854528) return 32767;
  if (acc < -536838144) return -32767;
  return static_cast<int16_t>(divide_floor(acc, 16384));
}
int16_t saturate_mode3(int64_t acc) {
  if (acc >= (int64_t{1} << 29)) return 32767;
  if (acc <= -(int64_t{1} << 29)) return -32767;
  return static_cast<int16_t>(divide_toward_zero(acc, 16384));
}
int16_t saturate_mode4(int64_t acc) {
  if (acc >= (int64_t{1} << 28)) return 32767;
  if (acc <= -(int64_t{1} << 28)) return -32767;
  return static_cast<int16_t>(divide_toward_zero(acc, 8192));
}

std::vector<int64_t> with_zeros(size_t zeros, const Samples& x) {
  std::vector<int64_t> s(zeros, 0);
  for (int16_t v : x) s.push_back(v);
  return s;
}

// Taps 1 and 5 are zero and the rest sum to 8191, so a constant 8192 comes out as 8191. The caller
// ensures u[i + 6] exists.
int16_t stage_output(const std::vector<int64_t>& u, size_t i) {
  return saturate_mode4(4057 * u[i + 3] + 2325 * (u[i + 2] + u[i + 4]) -
                        258 * (u[i] + u[i + 6]));
}

}  // namespace

Samples reference_half_band(const Samples& x) {
  std::vector<int64_t> s = with_zeros(0, x);
  Samples out;
  for (size_t j = 0; 2 * j + 14 < s.size(); ++j) {
    const int64_t* w = &s[2 * j];
    out.push_back(saturate_mode0(128 * w[7] + 81 * (w[6] + w[8]) - 25 * (w[4] + w[10]) +
                                 16 * (w[2] + w[12]) - 8 * (w[0] + w[14])));
  }
  return out;
}

Samples reference_three_to_two(const Samples& x) {
  std::vector<int64_t> s = with_zeros(8, x);
  Samples out;
  for (size_t j = 0;; ++j) {
    if (3 * j + 8 >= s.size()) break;
    const int64_t* a = &s[3 * j];
    out.push_back(saturate_mode1(16 * (a[0] + a[8]) - 4 * (a[1] + a[7]) - 32 * (a[2] + a[6]) +
                                 71 * (a[3] + a[5]) + 168 * a[4]));
    // Tested again between the phases because input may end after an A window: one sample gives
    // one output, three give two.
    if (3 * j + 10 >= s.size()) break;
    const int64_t* b = &s[3 * j + 1];
    out.push_back(saturate_mode1(8 * (b[0] + b[9]) + 6 * (b[1] + b[8]) - 18 * (b[2] + b[7]) +
                                 20 * (b[3] + b[6]) + 119 * (b[4] + b[5])));
  }
  return out;
}

Samples reference_prefiltered(const Samples& x) {
  static const int64_t kC[10][6] = {
      {19, 33, 37, 34, 20, 1}, {17, 32, 36, 34, 22, 3}, {15, 30, 36, 35, 23, 5},
      {13, 29, 36, 35, 24, 7}, {11, 27, 36, 35, 26, 9}, {9, 26, 35, 36, 27, 11},
      {7, 24, 35, 36, 29, 13}, {5, 23, 35, 36, 30, 15}, {3, 22, 34, 37, 31, 17},
      {1, 20, 34, 37, 33, 19}};
  std::vector<int64_t> v = {0, 0};
  int64_t y1 = 0, y2 = 0;
  for (int16_t sample : x) {
    // Truncation feeds back into later values. The constant-input gain, 64 * 16 / 9, times each
    // row's tap sum of 144 matches the final divisor 16384.
    const int64_t y = y1 + 64 * sample - divide_toward_zero(9 * y2, 16);
    y2 = y1;
    y1 = y;
    v.push_back(y);
  }
  Samples out;
  int64_t phase = 0;
  size_t i = 0;
  while (i + 6 <= v.size()) {
    int64_t acc = 0;
    for (int k = 0; k < 6; ++k) acc += v[i + k] * kC[phase / 16][k];
    out.push_back(saturate_mode2(acc));
    // Phase stays in 0 ... 159, so phase / 16 is a valid row. From phase 0 the window moves 2 to
    // phase 121 (row 7), then 3 to phase 82 (row 5).
    if (phase + 121 >= 160) {
      phase -= 39;
      i += 3;
    } else {
      phase += 121;
      i += 2;
    }
  }
  return out;
}

Samples reference_three_to_one(const Samples& x) {
  std::vector<int64_t> s = with_zeros(14, x);
  Samples out;
  // With 14 zeros in front, the third input sample completes the first window, so n samples give n
  // / 3 outputs, rounded down.
  for (size_t j = 0; 3 * j + 16 < s.size(); ++j) {
    const int64_t* w = &s[3 * j];
    out.push_back(saturate_mode3(512 * (w[0] + w[1] + w[15] + w[16]) - 751 * (w[3] + w[13]) -
                                 1088 * (w[4] + w[12]) + 2305 * (w[6] + w[10]) +
                                 4837 * (w[7] + w[9]) + 5868 * w[8]));
  }
  return out;
}

Samples reference_cascade(int32_t numerator, int32_t denominator, int32_t halvings,
                          const Samples& x) {
  if (denominator == 0 && halvings == 0) return {};  // no stage: no output
  Samples stream = x;
  if (denominator != 0) {
    std::vector<int64_t> u = with_zeros(0, stream);
    Samples out;
    const int64_t excess = numerator - denominator;
    int64_t accumulator = 0;
    for (size_t i = 0; i + 6 < u.size();) {
      out.push_back(stage_output(u, i));
      // Carries the fraction of the step: for 3/2, excess is 1 and steps alternate 1, 2, using
      // three samples per two outputs.
      const int64_t f = accumulator + excess;
      if (f < denominator) {
        accumulator = f;
        i += 1;
      } else {
        accumulator = f - denominator;
        i += 2;
      }
    }
    stream = out;
  }
  // Each pass filters the previous stage's whole output and, with no zeros prepended, needs seven
  // samples to produce anything.
  for (int32_t h = 0; h < halvings; ++h) {
    std::vector<int64_t> u = with_zeros(0, stream);
    Samples out;
    for (size_t k = 0; 2 * k + 6 < u.size(); ++k) out.push_back(stage_output(u, 2 * k));
    stream = out;
  }
  return stream;
}

Samples reference_decimate(const DecimationParams& params, const Samples& x) {
  switch (params.mode) {
    case 0:
      return reference_half_band(x);
    case 1:
      return reference_three_to_two(x);
    case 2:
      return reference_prefiltered(x);
    case 3:
      return reference_three_to_one(x);
    default:
      return reference_cascade(params.numerator, params.denominator, params.halvings, x);
  }
}

}  // namespace testing
}  // namespace voxlet
