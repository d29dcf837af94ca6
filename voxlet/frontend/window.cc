#define VOXLET_UNIT "voxlet/frontend/window"

#include "voxlet/frontend/window.h"

#include <cmath>

#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace {

// floor(0.5 + v) as int16, saturating; NaN gives 0.
int16_t round_half_up_to_i16(float v) {
  float r = floorf(0.5f + v);
  if (!(r == r)) return 0;
  if (r >= 32767.0f) return INT16_MAX;
  if (r <= -32768.0f) return INT16_MIN;
  return static_cast<int16_t>(r);
}

}  // namespace

void hann_window_q12(int32_t size, int16_t* w) {
  const float two_pi = 6.283185307179586f;
  // Sampling at i + 0.5 makes the window symmetric with no zero ends: size 4 gives 600, 3496,
  // 3496, 600.
  const double step = static_cast<double>(two_pi) / size;
  for (int32_t i = 0; i < size; ++i) {
    float theta = static_cast<float>(step * (i + 0.5));
    w[i] = round_half_up_to_i16(4096.0f * (0.5f - 0.5f * cosf(theta)));
  }
}

void preemphasis_q12(float p, int16_t* preemp, int16_t* one_minus) {
  *preemp = round_half_up_to_i16(4096.0f * p);
  *one_minus = round_half_up_to_i16(4096.0f * (1.0f - p));
}

void apply_window(const int16_t* x, const int16_t* w, int32_t n, int16_t preemp,
                  int16_t one_minus, int16_t* y) {
  if (n <= 0) return;
  if (preemp == 0) {
    // |x * w| <= 32768 * 4096 = 2^27, and the shifted result fits int16 since
    // 0 <= w <= 4096 (a Hann window in Q12): no saturation needed, which keeps
    // the loop to a widening multiply, a shift and a narrowing.
    for (int32_t i = 0; i < n; ++i) {
      y[i] = static_cast<int16_t>(asr_i32(int32_t{x[i]} * w[i], 12));
    }
    return;
  }
  // e fits 19 bits: |4096 x[i]| + |preemp x[i-1]| <= 2 * 2^27; e * w <= 2^31 / 2.
  int32_t e = div_pow2_toward_zero_i32(int32_t{x[0]} * one_minus, 12);
  y[0] = saturate_i16(div_pow2_toward_zero_i32(e * w[0], 12));
  for (int32_t i = 1; i < n; ++i) {
    e = div_pow2_toward_zero_i32(4096 * int32_t{x[i]} - int32_t{preemp} * x[i - 1], 12);
    y[i] = saturate_i16(div_pow2_toward_zero_i32(e * w[i], 12));
  }
}

int auto_scale_frame(int16_t* y, int32_t n) {
  uint32_t peak = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t v = y[i];
    uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
    if (m > peak) peak = m;
  }
  // A peak of 5000 has 19 leading zeros, so s = 2 and it becomes 20000.
  int s = count_leading_zeros_u32(peak) - 17;
  if (s < 1) return 0;
  // The peak is below 2^(15 - s), so every shifted value stays within int16.
  for (int32_t i = 0; i < n; ++i) y[i] = static_cast<int16_t>(y[i] * (1 << s));
  return s;
}

}  // namespace voxlet
