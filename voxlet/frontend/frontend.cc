// Feeding, per-frame processing and the energy history of the front end.
//
// Number formats along one frame: int16 samples -> int16 windowed frame
// (optionally shifted left by s so its peak reaches bit 14) -> int16 complex
// bins scaled by 1 / fft_size -> uint32 power re^2 + im^2 (< 2^31) -> uint64
// Q12-weighted channel energies (< 2^60) -> uint32 magnitudes sqrt64(e) >> s
// (< 2^30) -> spectral subtraction and PCAN (uint32) -> int16 features.
#define VOXLET_UNIT "voxlet/frontend/frontend"

#include "voxlet/frontend/frontend.h"

#include <cstring>

#include "voxlet/frontend/log_compression.h"
#include "voxlet/frontend/stacker.h"
#include "voxlet/frontend/window.h"
#include "voxlet/math/fixed_point.h"
#include "voxlet/math/sqrt.h"

namespace voxlet {
namespace {

// Step 1 of a frame: mean power of its first frame_step samples (<= 2^30).
int32_t frame_step_power(const int16_t* x, int32_t frame_step) {
  uint64_t sum = 0;
  for (int32_t i = 0; i < frame_step; ++i) {
    const int32_t v = x[i];
    sum += static_cast<uint32_t>(v * v);
  }
  return static_cast<int32_t>(sum / static_cast<uint32_t>(frame_step));
}

// Power of the bins start..end-1: re^2 + im^2 of int16 values, < 2^31.
void power_spectrum(const KissFftI16Complex* bins, int32_t start, int32_t end, uint32_t* power) {
  for (int32_t k = start; k < end; ++k) {
    const int32_t re = bins[k].r;
    const int32_t im = bins[k].i;
    power[k] = static_cast<uint32_t>(re * re) + static_cast<uint32_t>(im * im);
  }
}

// Computes one frame from the framer into the stacker (or drops it).
void process_frame(const FrontendData* data, FrontendState* state) {
  const FilterbankData* fb = &data->filterbank_data;
  const int32_t channels = fb->num_channels;
  FftState* fft = &state->fft_state;

  // Framing, window, FFT and power spectrum.
  const int16_t* x = circular_buffer_read_pointer(&state->framer_cb);
  circular_buffer_push_dropping_oldest(&state->signal_power_cb, frame_step_power(x, data->frame_step));
  apply_window(x, data->window, data->frame_size, data->window_preemp, data->window_one_minus_preemp,
               fft->input);
  circular_buffer_skip(&state->framer_cb, data->frame_step);
  const int shift = data->auto_scale_fft_input ? auto_scale_frame(fft->input, data->frame_size) : 0;
  kiss_fftr_i16_forward(fft->config, fft->input, fft->output);
  power_spectrum(fft->output, fb->start_index, fb->end_index, state->power_spectrum);

  // Filterbank, magnitudes with the input scaling shifted back out.
  filterbank_accumulate(state->power_spectrum, fb, state->filterbank_work);
  uint32_t* values = state->channel_values;
  sqrt64_array(state->filterbank_work, channels, values);
  if (shift != 0) {
    for (int32_t c = 0; c < channels; ++c) values[c] >>= shift;
  }

  // Noise reduction and gain control.
  SpectralSubtractionState* ss = &state->spectral_subtraction_state;
  if (ss->num_channels > 0) spectral_subtraction_apply(&data->spectral_subtraction_data, ss, values);
  int16_t* slot = stacker_claim_vector(data, state);
  const PcanAutoGainControlData* pcan = &data->pcan_auto_gain_control_data;
  if (pcan_enabled(pcan)) {
    pcan_apply(pcan, data->spectral_subtraction_data.smoothing_bits, fb->input_correction_bits, fb->output_scale,
               ss->noise_estimate, channels, values);
  }

  // Log compression into the stacker.
  if (data->apply_log_to_filterbank_output) {
    log_compress(values, channels, slot, fb->output_scale, fb->input_correction_bits);
  } else {
    saturate_features(values, channels, slot);
  }
  stacker_commit_vector(data, state);
}

}  // namespace

int32_t frontend_feed(const int16_t* samples, int32_t count, const FrontendData* data, FrontendState* state) {
  if (count <= 0) return 0;
  const int32_t room = circular_buffer_free(&state->framer_cb);
  const int32_t accepted = count < room ? count : room;
  agc_process(samples, accepted, &data->auto_gain_control_data, &state->auto_gain_control_state,
              &state->framer_cb);
  return accepted;
}

int frontend_compute(const FrontendData* data, FrontendState* state) {
  while (circular_buffer_available(&state->stacker_cb) < data->stacker_out_frame_size) {
    if (circular_buffer_available(&state->framer_cb) < data->frame_size) return 0;
    process_frame(data, state);
  }
  return 1;
}

int frontend_compute_channels(const FrontendData* data, FrontendState* const* states, int32_t count) {
  int ready = 1;
  for (int32_t i = 0; i < count; ++i) {
    if (frontend_compute(data, states[i]) == 0) ready = 0;
  }
  return ready;
}

void frontend_signal_power(int32_t frames, const FrontendData* data, const FrontendState* state,
                           float* hotword_power, float* background_power) {
  const CircularBuffer<int32_t>* history = &state->signal_power_cb;
  const int32_t entries = circular_buffer_available(history);
  int64_t split = int64_t{entries} - frames - data->stacker_right_context;
  split = clamp_i64(split, 0, entries);
  int64_t background = 0;
  int64_t hotword = 0;
  for (int32_t i = 0; i < entries; ++i) {
    const int64_t p = circular_buffer_peek(history, i);
    if (i < split) {
      background += p;
    } else {
      hotword += p;
    }
  }
  const int64_t hotword_count = entries - split;
  const int64_t background_mean = split > 0 ? background / split : 0;
  const int64_t hotword_mean = hotword_count > 0 ? hotword / hotword_count : 0;
  *background_power = static_cast<float>(static_cast<double>(background_mean) / 2147483647.0);
  *hotword_power = static_cast<float>(static_cast<double>(hotword_mean) / 2147483647.0);
}

}  // namespace voxlet
