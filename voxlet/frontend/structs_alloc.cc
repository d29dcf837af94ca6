// Construction of the front end's records: FrontendData from a configuration
// and FrontendState per channel, plus the state reset.
//
// Every relation between configuration fields that processing relies on is
// checked here, so that the per-frame code can trust its sizes: a frame fits
// the framer, a window fits the stacker, every index of the filterbank tables
// fits int16 and every shift count is in range.
#define VOXLET_UNIT "voxlet/frontend/structs_alloc"

#include <cmath>
#include <cstring>

#include "voxlet/base/checks.h"
#include "voxlet/base/log.h"
#include "voxlet/frontend/frontend.h"
#include "voxlet/frontend/window.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace {

// truncate(0.5 + float(ms * rate) * 0.001): the product rounded to float, the
// scaling in double. Saturates at the int32 range.
int32_t samples_of_ms(int32_t ms, int32_t sample_rate) {
  // The product is taken in 64 bits so that it cannot overflow. For 25 ms at 16000 Hz it is
  // 400000, which gives 400.5 and truncates to 400.
  const float product = static_cast<float>(int64_t{ms} * sample_rate);
  const double v = 0.5 + static_cast<double>(product) * 0.001;
  // Both limits are tested before the cast, since converting an out-of-range double to int32_t is
  // undefined.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Gives 1 for n of 1 or less, and 512 for 400. The caller has already limited n to
// kMaxFrontendFrameSize, which bounds the doubling.
int32_t next_power_of_two(int32_t n) {
  int32_t p = 1;
  while (p < n) p *= 2;
  return p;
}

// Exact for powers of two: 512 gives 9. Other inputs would be rounded up.
int32_t log2_of_power_of_two(int32_t p) {
  int32_t bits = 0;
  while ((int32_t{1} << bits) < p) ++bits;
  return bits;
}

}  // namespace

// Fills the record in dependency order: frame size, FFT size, filterbank, stacker, then the stages
// that need smoothing_bits and input_correction_bits. A null return can leave a caller's target
// partly filled, so it must not be used then. Nothing is handed back on failure; what was
// allocated stays with the arena.
FrontendData* frontend_data_alloc(const FrontendConfig* config, const FrontendParams* params,
                                  int32_t left_override, int32_t right_override, FrontendData* target,
                                  Arena* arena) {
  FrontendData* data = target != nullptr ? target : arena_new<FrontendData>(arena);
  if (data == nullptr) return nullptr;
  const int32_t sample_rate = params->sample_rate;

  // 1. Framing.
  data->frame_size = samples_of_ms(config->frame_size_ms, sample_rate);
  data->frame_step = samples_of_ms(config->frame_step_ms, sample_rate);
  // frontend_state_alloc divides by this step when it sizes the framer.
  if (!ORDERLY_CHECK_INT_GT(57, data->frame_step, 0)) return nullptr;
  // A negative rate with a negative step time multiplies to a positive step and passes the check
  // above, so the rate needs its own. Together the two checks also prove frame_step_ms positive,
  // which the division in frontend_state_alloc relies on.
  if (sample_rate < 1) {
    log_message("Frontend sample_rate %d must be positive.\n", sample_rate);
    return nullptr;
  }
  // The lower bound also makes frame_size positive, so the unsigned cast for the window allocation
  // below keeps its value.
  if (data->frame_size < data->frame_step || data->frame_size > kMaxFrontendFrameSize) {
    // A frame shorter than its step would make the framer skip samples it
    // has not received.
    log_message("Frontend frame_size %d out of range [frame_step %d, %d].\n", data->frame_size,
                data->frame_step, kMaxFrontendFrameSize);
    return nullptr;
  }

  // 2, 3. Window and pre-emphasis.
  if (!arena_alloc_array_of(static_cast<uint32_t>(data->frame_size), &data->window, arena)) return nullptr;
  hann_window_q12(data->frame_size, data->window);
  preemphasis_q12(config->window_preemp, &data->window_preemp, &data->window_one_minus_preemp);

  // 4. FFT geometry.
  const int32_t fft_size = next_power_of_two(data->frame_size);
  // A size of 0 is taken as a refusal of this transform length. Asking now rejects the
  // configuration before any state is built from it.
  if (kiss_fftr_i16_config_size(fft_size, false) == 0) return nullptr;
  data->fft_config.fft_size = fft_size;
  data->fft_config.input_scratch = FftScratch{nullptr, 0};
  data->fft_config.output_scratch = FftScratch{nullptr, 0};

  // 5. Filterbank.
  if (!filterbank_data_alloc(fft_size / 2 + 1, sample_rate, &config->filterbank_config,
                             &data->filterbank_data, arena)) {
    return nullptr;
  }
  // A 400-sample frame uses a 512-point FFT, so this is 9 - 6 = 3. The filterbank record and the
  // PCAN table must both get this same value.
  const int32_t input_correction_bits = log2_of_power_of_two(fft_size) - 6;
  data->filterbank_data.input_correction_bits = input_correction_bits;
  data->filterbank_data.output_scale = config->filterbank_config.output_scale;

  // 6. Stacker geometry.
  data->stacker_left_context = left_override >= 0 ? left_override : config->stacker_left_context;
  // A negative override means that the configured context applies; 0 is a real override that
  // removes the context.
  data->stacker_right_context = right_override >= 0 ? right_override : config->stacker_right_context;
  data->stacker_step = config->OBSOLETE_stacker_step;
  // An override in use is already 0 or more, so what fails here is a negative value from the
  // configuration.
  if (data->stacker_left_context < 0 || data->stacker_right_context < 0) {
    log_message("Frontend stacker contexts %d and %d must not be negative.\n", data->stacker_left_context,
                data->stacker_right_context);
    return nullptr;
  }
  // frontend_rewind also takes a remainder by this step, so 0 would divide by zero there.
  if (data->stacker_step < 1) {
    // A step of 0 would serve the same window forever.
    log_message("Frontend stacker_step %d must be at least 1.\n", data->stacker_step);
    return nullptr;
  }
  // The 1 is the current frame. Left 2 and right 1 with 40 channels make 4 * 40 = 160 values; 64
  // bits keep huge contexts from wrapping before the limit is tested.
  const int64_t window_frames = int64_t{data->stacker_left_context} + data->stacker_right_context + 1;
  const int64_t out_frame_size = window_frames * data->filterbank_data.num_channels;
  // The limit makes the narrowing below exact and keeps the window's size in bytes, two per value,
  // within int32 as well.
  if (out_frame_size > INT32_MAX / 4) {
    log_message("Frontend stacked window of %lld values is too large.\n",
                static_cast<long long>(out_frame_size));
    return nullptr;
  }
  data->stacker_out_frame_size = static_cast<int32_t>(out_frame_size);

  // 7. Noise reduction, gain control, PCAN; the remaining switches.
  const int32_t pcan_mode = config->pcan_auto_gain_control_config.mode;
  if (!spectral_subtraction_data_init(&config->spectral_subtraction_config, pcan_mode,
                                      &data->spectral_subtraction_data) ||
      !auto_gain_control_data_init(&config->auto_gain_control_config, sample_rate,
                                   &data->auto_gain_control_data)) {
    return nullptr;
  }
  data->frame_step_ms = config->frame_step_ms;
  data->auto_scale_fft_input = config->auto_scale_fft_input;
  // Has to follow spectral_subtraction_data_init, which supplies the smoothing_bits read here.
  if (!pcan_data_alloc(&config->pcan_auto_gain_control_config, data->spectral_subtraction_data.smoothing_bits,
                       input_correction_bits, &data->pcan_auto_gain_control_data, arena)) {
    return nullptr;
  }
  data->apply_log_to_filterbank_output = config->apply_log_to_filterbank_output;
  return data;
}

// Takes all its sizes from data, which must have come from a successful frontend_data_alloc.
// extra_frames is the number of vectors the stacker can hold beyond one full window. On failure a
// caller's target may be partly filled and must not be used.
FrontendState* frontend_state_alloc(int32_t extra_frames, const FrontendData* data, FrontendState* target,
                                    Arena* arena) {
  const int32_t channels = data->filterbank_data.num_channels;
  // Both terms are multiples of channels, which keeps a vector from straddling the ring's end. A
  // 40-value window with 2 extra frames gives 40 + 80 = 120.
  const int64_t stacker_capacity = data->stacker_out_frame_size + int64_t{extra_frames} * channels;
  if (extra_frames < 0 || stacker_capacity > INT32_MAX / 4) {
    log_message("Frontend extra_frames %d out of range.\n", extra_frames);
    return nullptr;
  }
  FrontendState* state = target != nullptr ? target : arena_new<FrontendState>(arena);
  if (state == nullptr) return nullptr;
  // Must come before the allocations, as it would wipe the pointers they store.
  memset(static_cast<void*>(state), 0, sizeof(*state));

  // 1. Framer: whole frame steps, mirrored so that a frame is contiguous.
  const int32_t step = data->frame_step;
  // Rounds the frame up to whole steps: size 400 with step 160 gives 3 * 160 = 480.
  const int32_t framer_capacity = (data->frame_size + step - 1) / step * step;
  if (circular_buffer_alloc<int16_t>(framer_capacity, true, 1, &state->framer_cb, arena) == nullptr) {
    return nullptr;
  }

  // 2. Filterbank accumulators, one writable element in front; magnitudes.
  state->filterbank_work_size = channels;
  // filterbank_work points at channel 0, so the extra element has index -1. The reset relies on
  // this count to find the start of the block.
  state->filterbank_work_preceding_elements = 1;
  void* work = nullptr;
  if (!arena_alloc_array(1, static_cast<uint32_t>(channels), 1, kArenaAlign, sizeof(uint64_t), &work, arena)) {
    return nullptr;
  }
  state->filterbank_work = static_cast<uint64_t*>(work);
  if (!arena_alloc_array_of(static_cast<uint32_t>(channels), &state->channel_values, arena)) return nullptr;

  // 3. Stacker.
  if (circular_buffer_alloc<int16_t>(static_cast<int32_t>(stacker_capacity), false, 0, &state->stacker_cb,
                                     arena) == nullptr) {
    return nullptr;
  }

  // 4. FFT: int16 real transform, configuration memory from the arena.
  const int32_t fft_size = data->fft_config.fft_size;
  FftState* fft = &state->fft_state;
  fft->fft_size = fft_size;
  fft->config_size = kiss_fftr_i16_config_size(fft_size, false);
  fft->config = kiss_fftr_i16_config_alloc(fft_size, false, arena);
  // A real transform of n samples has n / 2 + 1 distinct bins: 257 for 512.
  const uint32_t bins = static_cast<uint32_t>(fft_size / 2 + 1);
  if (fft->config == nullptr || !arena_alloc_array_of(static_cast<uint32_t>(fft_size), &fft->input, arena) ||
      !arena_alloc_array_of(bins, &fft->output, arena) ||
      !arena_alloc_array_of(bins, &state->power_spectrum, arena)) {
    return nullptr;
  }

  // 5. Noise estimates, gain control, energy history.
  const bool subtraction = spectral_subtraction_enabled(&data->spectral_subtraction_data);
  // Set before the allocation below, which uses it as the length; with subtraction off no noise
  // estimates are kept.
  state->spectral_subtraction_state.num_channels = static_cast<uint16_t>(subtraction ? channels : 0);
  if (!arena_alloc_array_of(state->spectral_subtraction_state.num_channels,
                            &state->spectral_subtraction_state.noise_estimate, arena) ||
      !auto_gain_control_state_alloc(&data->auto_gain_control_data, &state->auto_gain_control_state, arena)) {
    return nullptr;
  }
  // A 10 ms step gives 200 entries. The divisor is positive because frontend_data_alloc accepted
  // the step.
  const int32_t history = 2000 / data->frame_step_ms;
  if (circular_buffer_alloc<int32_t>(history, false, 0, &state->signal_power_cb, arena) == nullptr) {
    return nullptr;
  }

  // 6. Reset.
  frontend_state_reset(data, state);
  return state;
}

// Returns an allocated state to its starting point without allocating, so one state can serve
// several streams in turn. data must be the record the state was built from, as its channel count
// sizes one of the clears. The FFT configuration is set up once and is left untouched.
void frontend_state_reset(const FrontendData* data, FrontendState* state) {
  circular_buffer_clear(&state->framer_cb);
  FftState* fft = &state->fft_state;
  memset(fft->input, 0, sizeof(int16_t) * static_cast<size_t>(fft->fft_size));
  memset(static_cast<void*>(fft->output), 0, sizeof(KissFftI16Complex) * static_cast<size_t>(fft->fft_size / 2 + 1));
  memset(state->power_spectrum, 0, sizeof(uint32_t) * static_cast<size_t>(fft->fft_size / 2 + 1));
  // Starts at the element in front of channel 0, so 40 channels clear 41 accumulators.
  memset(state->filterbank_work - state->filterbank_work_preceding_elements, 0,
         sizeof(uint64_t) * static_cast<size_t>(state->filterbank_work_size + state->filterbank_work_preceding_elements));
  memset(state->channel_values, 0, sizeof(uint32_t) * static_cast<size_t>(data->filterbank_data.num_channels));
  circular_buffer_clear(&state->stacker_cb);
  // Makes the next stored vector count as the first again, so stacker_commit_vector repeats it for
  // the left context.
  state->stacker_has_first_frame = 0;
  state->stacker_extend_count = 0;
  // The ring was just emptied, so frame_index and the pending drops must both go to 0 to keep the
  // stacker's invariant.
  state->frame_index = 0;
  state->stacker_pending_drops = 0;
  SpectralSubtractionState* ss = &state->spectral_subtraction_state;
  if (ss->num_channels > 0) memset(ss->noise_estimate, 0, sizeof(uint32_t) * ss->num_channels);
  auto_gain_control_state_reset(&state->auto_gain_control_state);
  circular_buffer_clear(&state->signal_power_cb);
}

}  // namespace voxlet
