// Builders of the aligner's records.
//
// Sample counts are (sample_rate * ms) / 1000 in unsigned 32-bit arithmetic.
// The FFT set covers every power-of-two size an estimate can need: from E, the
// smallest power of two >= max_reference + max_mixed - 1, down to G, the larger
// of 2 and the smallest power of two >= min_reference + min_mixed - 1. The
// sizes are checked against kissfft's limits here, so that a configuration
// asking for impossible windows fails at creation.
//
// The work of an estimate grows with E (three transforms of up to E points)
// and estimates come every signal step, so both come from outside and are
// bounded here: E at most kMaxAlignerFftSize, and at most
// kMaxFftSizePerStepSample times the signal step in samples. The defaults
// (E = 65536, a step of 1600 samples at 16000 Hz) are at 41 times; 40 s
// windows at 16000 Hz with the default step at 1311. At the bounds aligning
// is slow but never stalls: on a desktop core the default windows with a 2 ms
// step take 2.5 s per second of 16000 Hz audio (the defaults 0.05 s), the
// largest transform at its smallest step about 40 s per second of 48000 Hz
// audio.
#define VOXLET_UNIT "voxlet/echo_canceller/aligner/structs_alloc"

#include <cmath>
#include <cstring>

#include "voxlet/base/checks.h"
#include "voxlet/base/log.h"
#include "voxlet/echo_canceller/aligner/aligner.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace {

// About 87 s of reference and mixed signal together at 48000 Hz.
constexpr int64_t kMaxAlignerFftSize = int64_t{1} << 22;
constexpr int64_t kMaxFftSizePerStepSample = 2048;

uint32_t samples_of_ms(int32_t sample_rate, int32_t ms) {
  // Wraps as unsigned 32-bit arithmetic does (a negative duration gives a huge
  // count, which the size checks below then refuse).
  return static_cast<uint32_t>(sample_rate) * static_cast<uint32_t>(ms) / 1000u;
}

// Smallest power of two >= v for v >= 2, as a bit length (log2 + 1); 0 for
// v <= 1.
int32_t pow2_bit_length(int64_t v) {
  if (v <= 1) return 0;
  return bit_length_u64(static_cast<uint64_t>(v - 1)) + 1;
}

// float -> int32 truncating toward zero, saturating, NaN as 0 (what the ARM
// conversion instruction does; C++ leaves out-of-range conversions undefined).
int32_t float_to_i32_toward_zero(float f) {
  if (std::isnan(f)) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

bool alloc_fft_roles(int32_t num_ffts, const AlignerFftConfig* configs, bool inverse,
                     AlignerFftState** out, Arena* arena) {
  if (num_ffts <= 0) {
    *out = nullptr;
    return true;
  }
  AlignerFftState* states = nullptr;
  if (!arena_alloc_array_of(static_cast<uint32_t>(num_ffts), &states, arena)) return false;
  const int32_t largest = configs[0].nfft;
  const uint32_t bins = static_cast<uint32_t>(largest / 2 + 1);
  int16_t* time = nullptr;
  KissFftI16Complex* freq = nullptr;
  if (!arena_alloc_array_of(static_cast<uint32_t>(largest), &time, arena) ||
      !arena_alloc_array_of(bins, &freq, arena)) {
    return false;
  }
  for (int32_t i = 0; i < num_ffts; ++i) {
    const int32_t n = configs[i].nfft;
    AlignerFftState* s = &states[i];
    s->input_size = inverse ? n / 2 + 1 : n;
    s->output_size = inverse ? n : n / 2 + 1;
    s->time = time;
    s->bins = freq;
    s->config = kiss_fftr_i16_config_alloc(n, inverse, arena);
    if (s->config == nullptr) return false;
  }
  *out = states;
  return true;
}

}  // namespace

AlignerData* aligner_data_alloc(const AlignerParams* params, const AlignerConfig* config,
                                AlignerData* target, Arena* arena) {
  if (!ORDERLY_CHECK_TRUE(43, params->sample_rate > 0)) return nullptr;
  if (!ORDERLY_CHECK_TRUE(44, config->signal_step_ms > 0)) return nullptr;
  AlignerData* data = target != nullptr ? target : arena_new<AlignerData>(arena);
  if (data == nullptr) return nullptr;
  const int32_t rate = params->sample_rate;
  data->min_reference_samples = samples_of_ms(rate, config->min_reference_signal_ms);
  data->max_reference_samples = samples_of_ms(rate, config->max_reference_signal_ms);
  data->min_mixed_samples = samples_of_ms(rate, config->min_mixed_signal_ms);
  data->max_mixed_samples = samples_of_ms(rate, config->max_mixed_signal_ms);
  data->latch_threshold = float_to_i32_toward_zero(config->latch_threshold * 32768.0f);
  data->signal_step_samples = samples_of_ms(rate, config->signal_step_ms);
  data->slide_reference_signal = config->slide_reference_signal;

  const int64_t max_span =
      int64_t{data->max_reference_samples} + int64_t{data->max_mixed_samples} - 1;
  const int64_t min_span =
      int64_t{data->min_reference_samples} + int64_t{data->min_mixed_samples} - 1;
  data->max_fft_shift = pow2_bit_length(max_span);
  int32_t min_shift = pow2_bit_length(min_span);
  if (min_shift < 2) min_shift = 2;  // G >= 2
  const int64_t largest_fft =
      data->max_fft_shift > 0 ? int64_t{1} << (data->max_fft_shift - 1) : 0;
  if (largest_fft > kMaxAlignerFftSize) {
    log_message("Aligner windows need a transform of %lld samples, more than %lld.\n",
                static_cast<long long>(largest_fft), static_cast<long long>(kMaxAlignerFftSize));
    return nullptr;
  }
  if (largest_fft > kMaxFftSizePerStepSample * int64_t{data->signal_step_samples}) {
    log_message(
        "Aligner transform of %lld samples is more than %lld times the signal step of %u "
        "samples.\n",
        static_cast<long long>(largest_fft), static_cast<long long>(kMaxFftSizePerStepSample),
        data->signal_step_samples);
    return nullptr;
  }
  // num_ffts = max_fft_shift - log2(G) = max_fft_shift - (min_shift - 1).
  data->num_ffts = data->max_fft_shift - (min_shift - 1);
  if (data->num_ffts < 0) data->num_ffts = 0;
  data->sample_fft_data = nullptr;
  data->inverse_fft_data = nullptr;
  if (data->num_ffts > 0) {
    // The windows themselves must fit one transform that kissfft accepts.
    const uint32_t n = static_cast<uint32_t>(data->num_ffts);
    if (!arena_alloc_array_of(n, &data->sample_fft_data, arena) ||
        !arena_alloc_array_of(n, &data->inverse_fft_data, arena)) {
      return nullptr;
    }
    for (int32_t i = 0; i < data->num_ffts; ++i) {
      const int32_t shift = data->max_fft_shift - 1 - i;
      if (shift >= 31) return nullptr;
      const int32_t nfft = int32_t{1} << shift;
      const size_t forward = kiss_fftr_i16_config_size(nfft, false);
      const size_t inverse = kiss_fftr_i16_config_size(nfft, true);
      if (forward == 0 || inverse == 0 || forward > UINT32_MAX || inverse > UINT32_MAX) {
        return nullptr;
      }
      data->sample_fft_data[i] = {nfft, 0, static_cast<uint32_t>(forward)};
      data->inverse_fft_data[i] = {nfft, 1, static_cast<uint32_t>(inverse)};
    }
  }
  return data;
}

AlignerState* aligner_state_alloc(const AlignerData* data, AlignerState* target, Arena* arena) {
  AlignerState* state = target != nullptr ? target : arena_new<AlignerState>(arena);
  if (state == nullptr) return nullptr;
  memset(state, 0, sizeof *state);
  state->reference_bit_buffer.capacity = data->max_reference_samples;
  state->mixed_bit_buffer.capacity = data->max_mixed_samples;
  if (!arena_alloc_array_of(data->max_reference_samples, &state->reference_bit_buffer.buffer,
                            arena) ||
      !arena_alloc_array_of(data->max_mixed_samples, &state->mixed_bit_buffer.buffer, arena)) {
    return nullptr;
  }
  state->num_ffts = data->num_ffts;
  if (!alloc_fft_roles(data->num_ffts, data->sample_fft_data, false, &state->reference_fft_state,
                       arena) ||
      !alloc_fft_roles(data->num_ffts, data->sample_fft_data, false, &state->mixed_fft_state,
                       arena) ||
      !alloc_fft_roles(data->num_ffts, data->inverse_fft_data, true, &state->inverse_fft_state,
                       arena)) {
    return nullptr;
  }
  state->num_reference_samples_needed_for_next_step = data->min_reference_samples;
  state->num_mixed_samples_needed_for_next_step =
      data->slide_reference_signal == 1 ? data->min_reference_samples : data->min_mixed_samples;
  state->reference_spectrum_fft_index = -1;
  return state;
}

namespace {
void clear_bits(CircularBitBuffer* b) {
  if (b->buffer != nullptr) memset(b->buffer, 0, sizeof(int32_t) * size_t{b->capacity});
  b->write = 0;
  b->wrapped = 0;
}
void clear_fft_role(AlignerFftState* states, int32_t num_ffts) {
  if (num_ffts <= 0 || states == nullptr) return;
  // Entry 0 has the largest size: its buffers are the shared ones.
  const AlignerFftState& s = states[0];
  const int32_t samples = s.input_size > s.output_size ? s.input_size : s.output_size;
  const int32_t bins = s.input_size > s.output_size ? s.output_size : s.input_size;
  memset(s.time, 0, sizeof(int16_t) * static_cast<size_t>(samples));
  memset(s.bins, 0, sizeof(KissFftI16Complex) * static_cast<size_t>(bins));
}
}  // namespace

void aligner_state_reset(AlignerState* state) {
  clear_bits(&state->reference_bit_buffer);
  clear_bits(&state->mixed_bit_buffer);
  state->prev_reference_sample = 0;
  state->prev_mixed_sample = 0;
  state->reference_count = 0;
  state->mixed_count = 0;
  clear_fft_role(state->reference_fft_state, state->num_ffts);
  clear_fft_role(state->mixed_fft_state, state->num_ffts);
  clear_fft_role(state->inverse_fft_state, state->num_ffts);
  state->reference_spectrum_fft_index = -1;
  state->restart_pending = 0;
  state->latched = 0;
}

void aligner_result_init(AlignerResult* result) {
  result->latched = 0;
  result->estimated_lag = -1;
  result->confidence = 0;
  result->peak_correlation_index = 0;
}

}  // namespace voxlet
