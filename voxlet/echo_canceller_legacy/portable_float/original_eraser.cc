// One frame of the original eraser in float.
//
// Formats: the windowed frame is first computed in int16 ((x * w) >> 12, w in
// Q12, kept in fft_input_fixed_scratch) and then divided by 32767 into the
// float input; kissfft's float transform is unscaled in both directions, so
// the erased bins E = (Y - X * C / P) / window_size give back the time signal
// when window_size = F. P = |X|^2 + floor and C = conj(X) * Y are smoothed by
// 3-bin averages. The floor is the fixed form's "+ 1" in these units: its bins
// are the float ones times 32767 / F, so one unit of its P is (F / 32767)^2
// here. Without it H = C / P would not depend on the reference's level, and a
// far end that is silent but for a faint noise would fit (and take away) part
// of the near end; with it, a reference too faint to show in the fixed form's
// spectrum leaves Y as it is (scaled), as a silent one does. The overlap-add
// clamps the
// inverse output to -1 ... 1, scales by 32767 (truncating toward zero) and
// saturates the sum to int16.
#define VOXLET_UNIT "voxlet/echo_canceller_legacy/portable_float/original_eraser"

#include <cstring>

#include "voxlet/base/checks.h"
#include "voxlet/echo_canceller_legacy/eraser.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {

bool original_eraser_float_frame_size_ok(int32_t frame_size) {
  return ORDERLY_CHECK_INT_GE(18, frame_size, 2);
}

namespace {

// One smoothing pass over at(0) ... at(n - 1), n >= 2, from the values before
// the pass; `odd` marks the imaginary parts (mirrored with a sign change).
template <typename At>
void smooth_pass(At at, int32_t n, bool odd) {
  float prev = at(0);
  at(0) = odd ? prev / 3.0f : (prev + 2.0f * at(1)) / 3.0f;
  for (int32_t j = 1; j < n - 1; ++j) {
    const float cur = at(j);
    at(j) = (prev + cur + at(j + 1)) / 3.0f;
    prev = cur;
  }
  const float last = at(n - 1);
  at(n - 1) = odd ? last / 3.0f : (last + 2.0f * prev) / 3.0f;
}

void window_frame(const CircularBuffer<int16_t>* ring, const int16_t* w, int32_t n,
                  int16_t* scratch, float* out) {
  const int16_t* x = circular_buffer_read_pointer(ring);
  for (int32_t i = 0; i < n; ++i) {
    scratch[i] = static_cast<int16_t>(asr_i32(int32_t{x[i]} * w[i], 12));
    out[i] = static_cast<float>(scratch[i]) / 32767.0f;
  }
}

}  // namespace

void original_eraser_float_process_frame(const EraserData* data, EraserState* state) {
  const int32_t frame_size = state->num_bins;
  CHECK_INT_GE(18, frame_size, 2);
  const int32_t ws = data->window_size;
  const int32_t f = data->fft_data.nfft;
  const size_t bins_all = static_cast<size_t>(f / 2 + 1);
  EraserFftState* ref = &state->reference_fft_state;
  EraserFftState* mix = &state->mixed_fft_state;
  EraserFftState* inv = &state->clean_ifft_state;

  memset(ref->time_float, 0, sizeof(float) * static_cast<size_t>(f));
  memset(ref->bins_float, 0, sizeof(KissFftF32Complex) * bins_all);
  memset(mix->time_float, 0, sizeof(float) * static_cast<size_t>(f));
  memset(mix->bins_float, 0, sizeof(KissFftF32Complex) * bins_all);
  window_frame(&state->reference_sample_buffer, data->window, ws, state->fft_input_fixed_scratch,
               ref->time_float);
  window_frame(&state->mixed_sample_buffer, data->window, ws, state->fft_input_fixed_scratch,
               mix->time_float);
  circular_buffer_skip(&state->reference_sample_buffer, data->sample_step);
  circular_buffer_skip(&state->mixed_sample_buffer, data->sample_step);
  kiss_fftr_f32_forward(ref->config_float, ref->time_float, ref->bins_float);
  kiss_fftr_f32_forward(mix->config_float, mix->time_float, mix->bins_float);

  const int32_t b = frame_size;
  const float power_floor = (static_cast<float>(f) / 32767.0f) * (static_cast<float>(f) / 32767.0f);
  const KissFftF32Complex* x = ref->bins_float;
  const KissFftF32Complex* y = mix->bins_float;
  float* p = state->additional_state.reference_frame_squared_float;
  ComplexF32* c = state->additional_state.reference_times_mixed_frame_float;
  for (int32_t j = 0; j < b; ++j) {
    p[j] = x[j].r * x[j].r + x[j].i * x[j].i + power_floor;
    c[j].re = x[j].r * y[j].r + x[j].i * y[j].i;
    c[j].im = x[j].r * y[j].i - x[j].i * y[j].r;
  }
  for (int32_t pass = 0; pass < data->frequency_smoothing_iterations; ++pass) {
    smooth_pass([p](int32_t j) -> float& { return p[j]; }, b, false);
    smooth_pass([c](int32_t j) -> float& { return c[j].re; }, b, false);
    smooth_pass([c](int32_t j) -> float& { return c[j].im; }, b, true);
  }
  memset(inv->bins_float, 0, sizeof(KissFftF32Complex) * bins_all);
  const float size = static_cast<float>(ws);
  // P >= power_floor > 0 (smoothing averages values that all are).
  for (int32_t j = 0; j < b; ++j) {
    inv->bins_float[j].r = (y[j].r - (x[j].r * c[j].re - x[j].i * c[j].im) / p[j]) / size;
    inv->bins_float[j].i = (y[j].i - (x[j].r * c[j].im + x[j].i * c[j].re) / p[j]) / size;
  }
  kiss_fftr_f32_inverse(inv->config_float, inv->bins_float, inv->time_float);

  int16_t* clean = state->clean_sample_buffer;
  for (int32_t i = 0; i < ws; ++i) {
    float v = inv->time_float[i];
    // A NaN (from a degenerate spectrum) counts as silence.
    if (v != v) v = 0.0f;
    if (v < -1.0f) v = -1.0f;
    if (v > 1.0f) v = 1.0f;
    const int32_t s = static_cast<int32_t>(v * 32767.0f);
    clean[i] = saturate_i16(int32_t{clean[i]} + s);
  }
}

}  // namespace voxlet
