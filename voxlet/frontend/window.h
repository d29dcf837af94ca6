// Analysis window, pre-emphasis and input scaling of one frame.
//
// The window is a Hann window sampled at half-sample offsets, in Q12
// (4096 = 1.0):
//   w[i] = floor(0.5 + 4096 * (0.5 - 0.5 * cos(theta_i))),
//   theta_i = (2 pi / size) * (i + 0.5),
// with theta computed in double from 2 pi rounded to float, then rounded to
// float, and the rest in single precision. It is symmetric (w[i] =
// w[size - 1 - i]) within 1 (float rounding of theta), 0 <= w[i] <= 4096; for
// size 8 it is 156 1264 2832 3940 3940 2832 1264 156. The echo canceller's
// erasers use the same formula.
//
// Windowing turns int16 samples x[0..n-1] into int16 FFT input y[0..n-1]:
//  * without pre-emphasis (coefficient 0 in Q12):
//      y[i] = floor(x[i] * w[i] / 4096)                       (arithmetic shift)
//  * with pre-emphasis p (Q12 coefficients preemp = round(4096 p) and
//    one_minus = round(4096 (1 - p))):
//      e[0] = trunc(x[0] * one_minus / 4096),
//      e[i] = trunc((4096 x[i] - preemp x[i-1]) / 4096),      i >= 1
//      y[i] = trunc(e[i] * w[i] / 4096),                       trunc = toward zero
//    A frame never looks at the sample before its own first one. When the
//    emphasis lifts a full-scale sample beyond the int16 range, y saturates
//    at -32768 / 32767.
#ifndef VOXLET_FRONTEND_WINDOW_H_
#define VOXLET_FRONTEND_WINDOW_H_

#include <cstdint>

namespace voxlet {

// Fills w[0..size-1] with the Q12 window above; size >= 1.
void hann_window_q12(int32_t size, int16_t* w);

// Q12 pre-emphasis coefficients of p: *preemp = floor(0.5 + 4096 p) and
// *one_minus = floor(0.5 + 4096 (1 - p)), saturated to int16 (NaN gives 0).
void preemphasis_q12(float p, int16_t* preemp, int16_t* one_minus);

// Windows x[0..n-1] (int16 samples) into y[0..n-1] (int16) with a Q12 window
// w of values in 0..4096 (as hann_window_q12 makes). preemp == 0 takes the
// plain path. x and y must not overlap.
void apply_window(const int16_t* x, const int16_t* w, int32_t n, int16_t preemp,
                  int16_t one_minus, int16_t* y);

// Scaling of a windowed frame before the FFT: with P = max |y[i]|, the shift
// s = clz32(P) - 17 brings the peak up to bit 14 (P = 0 gives 15); when s >= 1
// every y[i] is shifted left by s, else s = 0. Returns s, which the caller
// shifts back out of the channel magnitudes after the square root.
int auto_scale_frame(int16_t* y, int32_t n);

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_WINDOW_H_
