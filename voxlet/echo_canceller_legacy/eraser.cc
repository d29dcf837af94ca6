// The eraser's records and its sample flow (start-up, framing, output and
// flush); the per-frame spectra are in portable_fixed/ and portable_float/.
//
// Formats: samples int16; the window Q12 (products shifted right by 12,
// arithmetically). sample_step = roundf(float(support_ms * sample_rate) * 0.5 /
// 1000) with the product in wrapping 32-bit integers.
#define VOXLET_UNIT "voxlet/echo_canceller_legacy/eraser"

#include "voxlet/echo_canceller_legacy/eraser.h"

#include <cmath>
#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/frontend/window.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace {

// Largest window: its transform must stay within kissfft's accepted sizes.
constexpr int32_t kMaxWindowSize = int32_t{1} << 24;

// Most smoothing passes: each pass costs about as much as the rest of the
// frame's erase, and the count comes from outside, so it is bounded. 256
// passes of the 3-bin average smooth over roughly +-13 bins (the spread of
// n passes is sqrt(2n/3) bins); the default is 3.
constexpr int32_t kMaxFrequencySmoothingIterations = 256;

// Returns 1 for any v up to 1. The doubling cannot overflow here, because eraser_data_alloc caps
// the window at 2^24 before calling this. A window of 5644 gives 8192.
int32_t next_pow2(int32_t v) {
  int32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Asks kissfft for the working memory of one real transform. A size of zero, or one that does not
// fit the 32-bit memory_bytes, counts as failure, and *out is written only on success.
bool fft_config(int32_t nfft, bool inverse, int32_t data_type, EraserFftConfig* out) {
  const size_t bytes = data_type == kEraserDataFixed ? kiss_fftr_i16_config_size(nfft, inverse)
                                                     : kiss_fftr_f32_config_size(nfft, inverse);
  if (bytes == 0 || bytes > UINT32_MAX) return false;
  *out = {nfft, inverse ? 1 : 0, data_type, static_cast<uint32_t>(bytes)};
  return true;
}

// Zeroing the struct first leaves the pointers of the other numeric form null, which
// fft_state_clear later uses to tell the forms apart. On failure, arrays already taken are not
// given back here; they stay with the arena.
bool fft_state_alloc(const EraserFftConfig* config, EraserFftState* s, Arena* arena) {
  memset(s, 0, sizeof *s);
  const uint32_t samples = static_cast<uint32_t>(config->nfft);
  // A real transform of n samples has n/2 + 1 distinct bins, from DC to Nyquist inclusive.
  const uint32_t bins = samples / 2 + 1;
  const bool inverse = config->inverse == 1;
  if (config->eraser_data_type == kEraserDataFixed) {
    if (!arena_alloc_array_of(samples, &s->time_fixed, arena) ||
        !arena_alloc_array_of(bins, &s->bins_fixed, arena)) {
      return false;
    }
    s->config_fixed = kiss_fftr_i16_config_alloc(config->nfft, inverse, arena);
    return s->config_fixed != nullptr;
  }
  if (!arena_alloc_array_of(samples, &s->time_float, arena) ||
      !arena_alloc_array_of(bins, &s->bins_float, arena)) {
    return false;
  }
  s->config_float = kiss_fftr_f32_config_alloc(config->nfft, inverse, arena);
  return s->config_float != nullptr;
}

// Clears only the sample and bin arrays, leaving the kissfft configuration intact so the stream
// can go on using it. nfft must be the size the arrays were allocated with, since the state does
// not record it.
void fft_state_clear(EraserFftState* s, int32_t nfft) {
  const size_t samples = static_cast<size_t>(nfft);
  const size_t bins = samples / 2 + 1;
  if (s->time_fixed != nullptr) memset(s->time_fixed, 0, samples * sizeof(int16_t));
  if (s->bins_fixed != nullptr) memset(s->bins_fixed, 0, bins * sizeof(KissFftI16Complex));
  if (s->time_float != nullptr) memset(s->time_float, 0, samples * sizeof(float));
  if (s->bins_float != nullptr) memset(s->bins_float, 0, bins * sizeof(KissFftF32Complex));
}

// Step 6 of processing: hand out the clean samples beyond the last sample_step.
int32_t output_clean(const EraserData* data, EraserState* state, int16_t* output,
                     int32_t output_capacity) {
  // The last sample_step samples are held back because the next frame still has to overlap-add
  // onto them. With a step of 1024, 2048 used and room for 700, the first call gives 700 and
  // leaves 1348; the next gives 324 and leaves 1024.
  int32_t k = state->clean_sample_buffer_used - data->sample_step;
  if (k > output_capacity) k = output_capacity;
  // Also catches a zero or negative capacity before k is turned into an unsigned byte count below.
  if (k <= 0) return 0;
  int16_t* clean = state->clean_sample_buffer;
  const int32_t used = state->clean_sample_buffer_used;
  memcpy(output, clean, sizeof(int16_t) * static_cast<size_t>(k));
  // The kept samples move to the front, where the next frame's overlap begins. The ranges may
  // overlap, hence memmove, and the vacated tail is zeroed so no old output remains behind the
  // valid samples.
  memmove(clean, clean + k, sizeof(int16_t) * static_cast<size_t>(used - k));
  memset(clean + used - k, 0, sizeof(int16_t) * static_cast<size_t>(k));
  state->clean_sample_buffer_used = used - k;
  return k;
}

}  // namespace

// Checks the configuration before allocating anything, then fills `target`, or a new record from
// the arena when target is null. The window always comes from the arena. A null return after the
// checks can leave a given target partly filled.
EraserData* eraser_data_alloc(int32_t sample_rate, const EraserConfig* config, EraserData* target,
                              Arena* arena) {
  if (config->eraser_type == kEraserTypeLpc) {
    log_message("LPC eraser is not supported in echo_canceller_legacy");
    return nullptr;
  }
  if (config->eraser_type != kEraserTypeOriginal) return nullptr;
  const int32_t data_type = config->eraser_data_type;
  if (data_type != kEraserDataFloat && data_type != kEraserDataFixed) return nullptr;
  if (config->frequency_smoothing_iterations < 0 ||
      config->frequency_smoothing_iterations > kMaxFrequencySmoothingIterations) {
    log_message("Eraser frequency_smoothing_iterations %d out of range [0, %d].\n",
                config->frequency_smoothing_iterations, kMaxFrequencySmoothingIterations);
    return nullptr;
  }

  // For 128 ms at 16000 Hz the product is 2048000 and the step 1024; at 44100 Hz it is 5644800,
  // and 2822.4 rounds to 2822. A product that wraps to a negative value gives a negative step,
  // which the frame-size check below refuses.
  const int32_t product = wrapping_mul_i32(config->support_ms, sample_rate);
  const float step_f =
      roundf(static_cast<float>(static_cast<double>(static_cast<float>(product)) * 0.5 / 1000));
  // |product| <= 2^31, so the step is within +-1.1e6 and converts exactly;
  // the window (at most about 2.2e6 samples) fits the transform sizes.
  const int32_t sample_step = static_cast<int32_t>(step_f);
  // The erase needs at least 2 bins (bins = sample_step).
  const bool size_ok = data_type == kEraserDataFixed
                           ? original_eraser_fixed_frame_size_ok(sample_step)
                           : original_eraser_float_frame_size_ok(sample_step);
  if (!size_ok || sample_step > kMaxWindowSize / 2) return nullptr;

  EraserData* data = target != nullptr ? target : arena_new<EraserData>(arena);
  if (data == nullptr) return nullptr;
  data->frequency_smoothing_iterations = config->frequency_smoothing_iterations;
  data->sample_step = sample_step;
  data->window_size = 2 * sample_step;
  data->eraser_type = config->eraser_type;
  data->additional_data.none = 0;
  data->eraser_data_type = data_type;
  if (!arena_alloc_array_of(static_cast<uint32_t>(data->window_size), &data->window, arena)) {
    return nullptr;
  }
  hann_window_q12(data->window_size, data->window);
  // Forward and inverse transforms share one size, so bins line up between them. The window itself
  // need not be a power of two.
  const int32_t f = next_pow2(data->window_size);
  if (!fft_config(f, false, data_type, &data->fft_data) ||
      !fft_config(f, true, data_type, &data->clean_ifft_data)) {
    return nullptr;
  }
  return data;
}

// Takes its sizes and numeric form from `data` but keeps no pointer to it, so later calls must
// pass the same data. Returns null as soon as an allocation fails.
EraserState* eraser_state_alloc(const EraserData* data, EraserState* target, Arena* arena) {
  EraserState* state = target != nullptr ? target : arena_new<EraserState>(arena);
  if (state == nullptr) return nullptr;
  // Sets the counters to zero and the pointers to null. eraser_state_reset depends on the null
  // pointers to skip arrays that belong to the other numeric form.
  memset(state, 0, sizeof *state);
  const int32_t ws = data->window_size;
  const uint32_t bins = static_cast<uint32_t>(ws / 2);
  const bool fixed = data->eraser_data_type == kEraserDataFixed;
  // Mirroring lets a reader take a run of samples through one pointer even where it crosses the
  // ring's end; eraser_flush reads the mixed ring that way.
  if (circular_buffer_alloc<int16_t>(ws, true, 0, &state->reference_sample_buffer, arena) ==
          nullptr ||
      circular_buffer_alloc<int16_t>(ws, true, 0, &state->mixed_sample_buffer, arena) == nullptr ||
      !arena_alloc_array_of(static_cast<uint32_t>(ws), &state->clean_sample_buffer, arena) ||
      !fft_state_alloc(&data->fft_data, &state->reference_fft_state, arena) ||
      !fft_state_alloc(&data->fft_data, &state->mixed_fft_state, arena) ||
      !fft_state_alloc(&data->clean_ifft_data, &state->clean_ifft_state, arena)) {
    return nullptr;
  }
  state->num_bins = static_cast<int32_t>(bins);
  state->window_size = ws;
  state->eraser_type = data->eraser_type;
  state->eraser_data_type = data->eraser_data_type;
  OriginalEraserState* o = &state->additional_state;
  o->num_bins = static_cast<int32_t>(bins);
  o->eraser_data_type = data->eraser_data_type;
  if (fixed) {
    if (!arena_alloc_array_of(bins, &o->reference_frame_squared_fixed, arena) ||
        !arena_alloc_array_of(bins, &o->reference_times_mixed_frame_fixed, arena) ||
        !arena_alloc_array_of(bins, &state->raw_erased_coefficients, arena)) {
      return nullptr;
    }
  } else {
    if (!arena_alloc_array_of(bins, &o->reference_frame_squared_float, arena) ||
        !arena_alloc_array_of(bins, &o->reference_times_mixed_frame_float, arena) ||
        !arena_alloc_array_of(static_cast<uint32_t>(ws), &state->fft_input_fixed_scratch, arena)) {
      return nullptr;
    }
  }
  return state;
}

// Returns the stream to its start without allocating, so the state can serve a new stream. It
// needs a state that eraser_state_alloc completed, because the sizes are read from it.
void eraser_state_reset(EraserState* state) {
  circular_buffer_clear(&state->reference_sample_buffer);
  circular_buffer_clear(&state->mixed_sample_buffer);
  const size_t ws = static_cast<size_t>(state->window_size);
  const size_t bins = static_cast<size_t>(state->num_bins);
  memset(state->clean_sample_buffer, 0, ws * sizeof(int16_t));
  state->clean_sample_buffer_used = 0;
  // The transforms' size is the power of two at or above the window.
  int32_t f = 1;
  while (f < state->window_size) f <<= 1;
  fft_state_clear(&state->reference_fft_state, f);
  fft_state_clear(&state->mixed_fft_state, f);
  fft_state_clear(&state->clean_ifft_state, f);
  OriginalEraserState* o = &state->additional_state;
  // One null test covers both arrays, since they are allocated together for the same numeric form.
  if (o->reference_frame_squared_fixed != nullptr) {
    memset(o->reference_frame_squared_fixed, 0, bins * sizeof(int32_t));
    memset(o->reference_times_mixed_frame_fixed, 0, bins * sizeof(ComplexI32));
  }
  if (o->reference_frame_squared_float != nullptr) {
    memset(o->reference_frame_squared_float, 0, bins * sizeof(float));
    memset(o->reference_times_mixed_frame_float, 0, bins * sizeof(ComplexF32));
  }
  if (state->raw_erased_coefficients != nullptr) {
    memset(state->raw_erased_coefficients, 0, bins * sizeof(ComplexI32));
  }
  if (state->fft_input_fixed_scratch != nullptr) {
    memset(state->fft_input_fixed_scratch, 0, ws * sizeof(int16_t));
  }
  // Makes eraser_process prime the clean buffer again from the next input.
  state->initial_samples_written = 0;
  state->raw_erased_coefficients_scale_bits = 0;
}

// Runs at most one frame per call, so a caller repeats it, advancing by *consumed, until it
// returns 0 with nothing consumed. Input may be taken without any output, and waiting output may
// be returned without taking input.
int32_t eraser_process(const int16_t* reference, const int16_t* mixed, int32_t n,
                       const EraserData* data, EraserState* state, int16_t* output,
                       int32_t output_capacity, int32_t* consumed) {
  *consumed = 0;
  const int32_t step = data->sample_step;
  const int32_t ws = data->window_size;
  // Finished output leaves first, before any input is taken. With no room the call goes on
  // instead, so the rings can still fill.
  if (output_capacity > 0 && state->clean_sample_buffer_used > step) {
    return output_clean(data, state, output, output_capacity);
  }
  // Takes no more than the free space. Both rings are written and skipped by equal amounts, so the
  // fill of the reference ring stands for both.
  int32_t k = ws - circular_buffer_available(&state->reference_sample_buffer);
  if (n < k) k = n;
  if (k > 0) {
    *consumed = k;
    if (reference != nullptr) {
      circular_buffer_write(&state->reference_sample_buffer, reference, k);
    } else {
      // Silence for the missing reference, written a bounded run at a time.
      static const int16_t kZeros[256] = {};
      for (int32_t done = 0; done < k;) {
        const int32_t run = k - done < 256 ? k - done : 256;
        circular_buffer_write(&state->reference_sample_buffer, kZeros, run);
        done += run;
      }
    }
    circular_buffer_write(&state->mixed_sample_buffer, mixed, k);
    if (state->initial_samples_written == 0) {
      // Samples already primed by earlier calls; priming resumes there, so the result does not
      // depend on how the input is split.
      const int32_t u = state->clean_sample_buffer_used;
      int32_t j = k;
      // Priming stops at exactly sample_step samples. With a step of 1024, 1000 primed and 77 new
      // pairs, only 24 are primed, though all 77 are in the rings.
      if (u + j > step) {
        state->initial_samples_written = 1;
        j = step - u;
      }
      // The falling half of the window starts at ws / 2, and u carries on from the last primed
      // sample.
      const int16_t* w = data->window + u + ws / 2;
      for (int32_t i = 0; i < j; ++i) {
        state->clean_sample_buffer[u + i] =
            static_cast<int16_t>(asr_i32(int32_t{mixed[i]} * w[i], 12));
      }
      state->clean_sample_buffer_used = u + j;
    }
  }
  if (circular_buffer_available(&state->reference_sample_buffer) < ws) return 0;
  // Reached with more than sample_step samples only when the caller gave no room. Running a frame
  // then would disturb output that has not been handed out.
  if (state->clean_sample_buffer_used > step) return 0;
  if (data->eraser_data_type == kEraserDataFixed) {
    original_eraser_fixed_process_frame(data, state);
  } else {
    original_eraser_float_process_frame(data, state);
  }
  // The first sample_step samples are now complete and can be output; the rest wait for the next
  // overlap.
  state->clean_sample_buffer_used = ws;
  return output_clean(data, state, output, output_capacity);
}

// Works in stages, so it must be called until it returns 0. While a finished block waits, a call
// returns only from that block; later calls do the cross-fade and then the raw remainder, as far
// as the room allows.
int32_t eraser_flush(const EraserData* data, EraserState* state, int16_t* output,
                     int32_t output_capacity) {
  const int32_t step = data->sample_step;
  if (state->clean_sample_buffer_used > step) {
    return output_clean(data, state, output, output_capacity);
  }
  int16_t* clean = state->clean_sample_buffer;
  const int32_t used = state->clean_sample_buffer_used;
  int32_t n = used < output_capacity ? used : output_capacity;
  if (n < 0) n = 0;
  if (n > 0) {
    // Cross-fade: the unprocessed signal under the rising half window joins
    // the falling tail of the last frame.
    const int16_t* m = circular_buffer_read_pointer(&state->mixed_sample_buffer);
    // The offset lets a cross-fade cut short by the capacity resume at the right weight. With a
    // step of 1024 and a full tail it starts at window[0]; after 100 samples, used is 924 and it
    // starts at window[100].
    const int16_t* w = data->window + (step - used);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t faded = asr_i32(int32_t{m[i]} * w[i], 12);
      output[i] = wrap_i16(faded + clean[i]);
    }
    memmove(clean, clean + n, sizeof(int16_t) * static_cast<size_t>(used - n));
    memset(clean + used - n, 0, sizeof(int16_t) * static_cast<size_t>(n));
    // These samples have just been output through the cross-fade, so they leave the mixed ring
    // before the raw copy below, which would otherwise repeat them. The reference ring follows to
    // keep the pairs aligned.
    circular_buffer_skip(&state->reference_sample_buffer, n);
    circular_buffer_skip(&state->mixed_sample_buffer, n);
    state->clean_sample_buffer_used = used - n;
  }
  // Raw samples go into whatever room the cross-fade left. With 1500 pairs buffered, 1024 of them
  // cross-faded and room for 2000, the remaining 476 are copied unchanged.
  int32_t m = circular_buffer_available(&state->mixed_sample_buffer);
  if (output_capacity - n < m) m = output_capacity - n;
  if (m > 0) {
    memcpy(output + n, circular_buffer_read_pointer(&state->mixed_sample_buffer),
           sizeof(int16_t) * static_cast<size_t>(m));
    circular_buffer_skip(&state->reference_sample_buffer, m);
    circular_buffer_skip(&state->mixed_sample_buffer, m);
  } else {
    // A negative capacity makes m negative, which must not reach the returned count.
    m = 0;
  }
  return n + m;
}

// The overlap tail counts as held even though eraser_process would not hand it out without another
// frame.
bool eraser_holds_samples(const EraserState* state) {
  return state->clean_sample_buffer_used > 0 ||
         circular_buffer_available(&state->mixed_sample_buffer) > 0 ||
         circular_buffer_available(&state->reference_sample_buffer) > 0;
}

}  // namespace voxlet
