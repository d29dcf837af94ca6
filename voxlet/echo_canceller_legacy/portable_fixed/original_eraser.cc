// One frame of the original eraser in fixed point.
//
// Formats: windowed frames int16 ((x * w) >> 12, w in Q12); kissfft's int16
// transform divides by F, so the bins X (reference) and Y (mixed) are int16
// with |X| <= about 2^14 under a Hann window. Spectra are int32: P = |X|^2 + 1
// (the 1 keeps the divisor positive) and C = conj(X) * Y, smoothed by integer
// 3-bin averages (division truncating toward zero). The erased bins
// E = (Y - X * C / P) * window_size are int32 (products and sums modulo 2^32,
// as the hardware computes them); the factor window_size undoes the forward
// scaling when window_size = F. A block exponent t brings the largest part to
// 15 bits for the int16 inverse transform, and the overlap-add shifts the
// inverse output back up by t, saturating to int16.
#define VOXLET_UNIT "voxlet/echo_canceller_legacy/portable_fixed/original_eraser"

#include <cstring>

#include "voxlet/base/checks.h"
#include "voxlet/echo_canceller_legacy/eraser.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {

bool original_eraser_fixed_frame_size_ok(int32_t frame_size) {
  return ORDERLY_CHECK_INT_GE(11, frame_size, 2);
}

namespace {

// C's a / b for int32 without its undefined cases: INT32_MIN / -1 wraps, and a
// zero divisor (P cannot reach 0 unless its sum wrapped) gives 0.
int32_t div_toward_zero(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return wrapping_neg_i32(a);
  return a / b;
}

// One smoothing pass over the n >= 2 values at(0) ... at(n - 1), each output
// from the values before the pass. `odd` marks the imaginary parts, whose
// mirrored neighbours change sign at the edges.
template <typename At>
void smooth_pass(At at, int32_t n, bool odd) {
  int32_t prev = at(0);
  at(0) = odd ? prev / 3 : wrapping_add_i32(prev, wrapping_mul_i32(2, at(1))) / 3;
  for (int32_t j = 1; j < n - 1; ++j) {
    const int32_t cur = at(j);
    at(j) = wrapping_add_i32(wrapping_add_i32(prev, cur), at(j + 1)) / 3;
    prev = cur;
  }
  const int32_t last = at(n - 1);
  at(n - 1) = odd ? last / 3 : wrapping_add_i32(last, wrapping_mul_i32(2, prev)) / 3;
}

void window_frame(const CircularBuffer<int16_t>* ring, const int16_t* w, int32_t n, int16_t* out) {
  const int16_t* x = circular_buffer_read_pointer(ring);
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(asr_i32(int32_t{x[i]} * w[i], 12));
}

uint32_t abs_u32(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

}  // namespace

void original_eraser_fixed_process_frame(const EraserData* data, EraserState* state) {
  const int32_t frame_size = state->num_bins;
  CHECK_INT_GE(11, frame_size, 2);
  const int32_t ws = data->window_size;
  const int32_t f = data->fft_data.nfft;
  const size_t bins_all = static_cast<size_t>(f / 2 + 1);
  EraserFftState* ref = &state->reference_fft_state;
  EraserFftState* mix = &state->mixed_fft_state;
  EraserFftState* inv = &state->clean_ifft_state;

  memset(ref->time_fixed, 0, sizeof(int16_t) * static_cast<size_t>(f));
  memset(ref->bins_fixed, 0, sizeof(KissFftI16Complex) * bins_all);
  memset(mix->time_fixed, 0, sizeof(int16_t) * static_cast<size_t>(f));
  memset(mix->bins_fixed, 0, sizeof(KissFftI16Complex) * bins_all);
  window_frame(&state->reference_sample_buffer, data->window, ws, ref->time_fixed);
  window_frame(&state->mixed_sample_buffer, data->window, ws, mix->time_fixed);
  circular_buffer_skip(&state->reference_sample_buffer, data->sample_step);
  circular_buffer_skip(&state->mixed_sample_buffer, data->sample_step);
  kiss_fftr_i16_forward(ref->config_fixed, ref->time_fixed, ref->bins_fixed);
  kiss_fftr_i16_forward(mix->config_fixed, mix->time_fixed, mix->bins_fixed);

  // Erase.
  const int32_t b = frame_size;
  const KissFftI16Complex* x = ref->bins_fixed;
  const KissFftI16Complex* y = mix->bins_fixed;
  int32_t* p = state->additional_state.reference_frame_squared_fixed;
  ComplexI32* c = state->additional_state.reference_times_mixed_frame_fixed;
  for (int32_t j = 0; j < b; ++j) {
    const int32_t xr = x[j].r, xi = x[j].i, yr = y[j].r, yi = y[j].i;
    p[j] = wrapping_add_i32(wrapping_add_i32(xr * xr, xi * xi), 1);
    c[j].re = wrapping_add_i32(xr * yr, xi * yi);
    c[j].im = wrapping_sub_i32(xr * yi, xi * yr);
  }
  for (int32_t pass = 0; pass < data->frequency_smoothing_iterations; ++pass) {
    smooth_pass([p](int32_t j) -> int32_t& { return p[j]; }, b, false);
    smooth_pass([c](int32_t j) -> int32_t& { return c[j].re; }, b, false);
    smooth_pass([c](int32_t j) -> int32_t& { return c[j].im; }, b, true);
  }
  ComplexI32* e = state->raw_erased_coefficients;
  uint32_t largest = 0;
  for (int32_t j = 0; j < b; ++j) {
    const int32_t xr = x[j].r, xi = x[j].i;
    const int32_t echo_re =
        div_toward_zero(wrapping_sub_i32(wrapping_mul_i32(xr, c[j].re), wrapping_mul_i32(xi, c[j].im)), p[j]);
    const int32_t echo_im =
        div_toward_zero(wrapping_add_i32(wrapping_mul_i32(xr, c[j].im), wrapping_mul_i32(xi, c[j].re)), p[j]);
    e[j].re = wrapping_mul_i32(wrapping_sub_i32(y[j].r, echo_re), ws);
    e[j].im = wrapping_mul_i32(wrapping_sub_i32(y[j].i, echo_im), ws);
    const uint32_t a = abs_u32(e[j].re) > abs_u32(e[j].im) ? abs_u32(e[j].re) : abs_u32(e[j].im);
    if (a > largest) largest = a;
  }

  // Scale to 15 bits for the int16 inverse transform.
  int32_t t = bit_length_u32(largest) - 15;
  if (t < 0) t = 0;
  memset(inv->bins_fixed, 0, sizeof(KissFftI16Complex) * bins_all);
  for (int32_t j = 0; j < b; ++j) {
    inv->bins_fixed[j].r = wrap_i16(asr_i32(e[j].re, t));
    inv->bins_fixed[j].i = wrap_i16(asr_i32(e[j].im, t));
  }
  state->raw_erased_coefficients_scale_bits = static_cast<int16_t>(t);
  kiss_fftr_i16_inverse(inv->config_fixed, inv->bins_fixed, inv->time_fixed);

  // Overlap-add with the scale restored (t <= 17: the product fits int64).
  int16_t* clean = state->clean_sample_buffer;
  for (int32_t i = 0; i < ws; ++i) {
    const int64_t v = int64_t{clean[i]} + int64_t{inv->time_fixed[i]} * (int64_t{1} << t);
    clean[i] = static_cast<int16_t>(clamp_i64(v, -32768, 32767));
  }
}

}  // namespace voxlet
