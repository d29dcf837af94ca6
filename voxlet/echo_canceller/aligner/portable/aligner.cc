// The aligner's processing: bit extraction, the FFT cross-correlation, the
// peak search and the latch.
//
// Number formats. Bits enter the transforms as +16384 / -16384 (+-1 in Q14).
// kissfft's int16 build divides by N in each direction, so with v = log2(N) + 1
// the forward bins are the +-1 spectra times 2^(15 - v); their products
// R * conj(M) (int32; |R|, |M| <= 2^14 so no part exceeds 2^29) are brought to
// 14 significant bits by a block exponent D before the inverse transform, whose
// outputs are then the circular correlation of the two +-1 sequences times
// 2^(30 - 2v - D). The peak value is shifted back by that amount, giving about
// (agreeing - disagreeing) bit pairs, and the confidence is that count over g
// in Q15.
#define VOXLET_UNIT "voxlet/echo_canceller/aligner/portable/aligner"

#include <cstring>

#include "voxlet/base/checks.h"
#include "voxlet/base/log.h"
#include "voxlet/echo_canceller/aligner/aligner.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {
namespace {

constexpr int16_t kBitOne = 16384;    // +1 in Q14
constexpr int16_t kBitZero = -16384;  // -1 in Q14

// Appends the slope bits of x[0..n) to the ring; returns the last sample.
int16_t take_bits(const int16_t* x, uint32_t n, int16_t prev, CircularBitBuffer* ring) {
  for (uint32_t i = 0; i < n; ++i) {
    const int16_t s = x[i];
    // A ring of capacity 0 keeps no bits.
    if (ring->capacity > 0) {
      ring->buffer[ring->write] = s >= prev ? 1 : 0;
      if (++ring->write == ring->capacity) {
        ring->write = 0;
        ring->wrapped = 1;
      }
    }
    prev = s;
  }
  return prev;
}

// The ring's bits oldest first as +-1 in Q14, then zeros up to n.
void bits_to_q14(const CircularBitBuffer* ring, int16_t* out, int32_t n) {
  uint32_t k = 0;
  if (ring->wrapped) {
    for (uint32_t i = ring->write; i < ring->capacity; ++i) out[k++] = ring->buffer[i] ? kBitOne : kBitZero;
  }
  for (uint32_t i = 0; i < ring->write; ++i) out[k++] = ring->buffer[i] ? kBitOne : kBitZero;
  if (static_cast<int64_t>(k) < n) memset(out + k, 0, sizeof(int16_t) * (static_cast<size_t>(n) - k));
}

uint32_t abs_u32(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

void empty_ring(CircularBitBuffer* ring) {
  if (ring->buffer != nullptr) memset(ring->buffer, 0, sizeof(int32_t) * size_t{ring->capacity});
  ring->write = 0;
  ring->wrapped = 0;
}

// Without sliding, decides after an estimate that did not latch whether the
// next one could still find a sensible echo; if not, the search starts over
// (see aligner.h) when the next call comes. With h reference bits ending at reference position
// Re, the next estimate's mixed window starts at Ms' = Me' - g'; it searches
// lags 1 ... h - g' - 1, i.e. echoes trailing the reference by
// Ms' - (Re - h) - (h - g' - 1) ... Ms' - (Re - h) - 1 samples. From
// Ms' >= Re + h on, every one of them exceeds h + g'.
bool search_exhausted(const AlignerData* data, const AlignerState* state) {
  const uint64_t h = circular_bit_buffer_valid(&state->reference_bit_buffer);
  const uint64_t g = circular_bit_buffer_valid(&state->mixed_bit_buffer);
  const uint64_t step = data->signal_step_samples;
  const uint64_t capacity = state->mixed_bit_buffer.capacity;
  const uint64_t next_g = g + step < capacity ? g + step : capacity;
  const uint64_t next_end = state->mixed_count + step;
  const uint64_t next_start = next_end - next_g;
  return next_start >= state->reference_count + h;
}

void restart_search(const AlignerData* data, AlignerState* state) {
  state->restart_pending = 0;
  empty_ring(&state->reference_bit_buffer);
  empty_ring(&state->mixed_bit_buffer);
  state->reference_spectrum_fft_index = -1;
  // The new reference window starts where the new mixed window does, as both
  // did at the start of the stream.
  const uint64_t skip =
      state->mixed_count > state->reference_count ? state->mixed_count - state->reference_count : 0;
  const uint64_t need = skip + data->min_reference_samples;
  state->num_reference_samples_needed_for_next_step =
      need > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(need);
  state->num_mixed_samples_needed_for_next_step = data->min_mixed_samples;
}

// v >> d for d > 0 (at most 31), v << -d for d <= 0 (0 when -d >= 32).
int32_t block_shift(int32_t v, int32_t d) {
  if (d > 0) return asr_i32(v, d > 31 ? 31 : d);
  return -d >= 32 ? 0 : wrapping_shl_i32(v, static_cast<unsigned>(-d));
}

}  // namespace

int32_t aligner_process(const int16_t* reference, uint32_t reference_count,
                        const int16_t* mixed, uint32_t mixed_count, const AlignerData* data,
                        AlignerState* state, AlignerResult* result, uint32_t* reference_taken,
                        uint32_t* mixed_taken) {
  if (state->latched) VOXLET_FATAL("Can't align after latching.\n");
  // Fresh mixed audio starts the new search; until it comes the state stays as
  // the last estimate left it.
  if (state->restart_pending && mixed_count > 0) restart_search(data, state);

  const uint32_t t_ref = min_u32(reference_count, state->num_reference_samples_needed_for_next_step);
  state->prev_reference_sample =
      take_bits(reference, t_ref, state->prev_reference_sample, &state->reference_bit_buffer);
  state->reference_count += t_ref;
  state->num_reference_samples_needed_for_next_step -= t_ref;
  if (t_ref > 0) state->reference_spectrum_fft_index = -1;
  *reference_taken = t_ref;

  const uint32_t t_mix = min_u32(mixed_count, state->num_mixed_samples_needed_for_next_step);
  state->prev_mixed_sample =
      take_bits(mixed, t_mix, state->prev_mixed_sample, &state->mixed_bit_buffer);
  state->mixed_count += t_mix;
  state->num_mixed_samples_needed_for_next_step -= t_mix;
  *mixed_taken = t_mix;

  if (state->num_reference_samples_needed_for_next_step > 0 ||
      state->num_mixed_samples_needed_for_next_step > 0) {
    return 0;
  }

  const uint32_t h = circular_bit_buffer_valid(&state->reference_bit_buffer);
  const uint32_t g = circular_bit_buffer_valid(&state->mixed_bit_buffer);
  result->estimated_lag = 0;
  int32_t confidence = 0;
  if (h < data->min_reference_samples || g < data->min_mixed_samples) {
    log_message(
        "Not enough reference (have %zu, need %d) or mixed (have %zu, need %d) samples "
        "available.\n",
        static_cast<size_t>(h), static_cast<int>(data->min_reference_samples),
        static_cast<size_t>(g), static_cast<int>(data->min_mixed_samples));
  } else if (static_cast<int64_t>(h) - static_cast<int64_t>(g) <= 1) {
    log_message(
        "There is not enough extra reference signal (compared to the mixed signal) to compute "
        "an alignment.\n");
  } else if (g == 0) {
    // No mixed bits: the correlation is zero at every lag, so the maximum stays
    // at lag 0 and the peak is invalid (the transforms would show the same).
    result->peak_correlation_index = -1;
  } else {
    // N = 2^(v - 1) >= h + g - 1 (>= 2); entry i of the FFT set has that size.
    // With g >= 1, N >= h, so lags 0 ... h - g are all within the N outputs.
    int v = bit_length_u32(h + g - 2) + 1;
    if (v < 2) v = 2;
    const int32_t n = int32_t{1} << (v - 1);
    const int32_t fft_index = data->max_fft_shift - v;
    AlignerFftState* ref_fft = &state->reference_fft_state[fft_index];
    AlignerFftState* mix_fft = &state->mixed_fft_state[fft_index];
    AlignerFftState* inv_fft = &state->inverse_fft_state[fft_index];

    // The reference spectrum of the last estimate still holds when no
    // reference bit came in since and the size is the same (always so without
    // sliding once the windows are full): the transform would repeat itself.
    if (state->reference_spectrum_fft_index != fft_index) {
      bits_to_q14(&state->reference_bit_buffer, ref_fft->time, n);
      kiss_fftr_i16_forward(ref_fft->config, ref_fft->time, ref_fft->bins);
      state->reference_spectrum_fft_index = fft_index;
    }
    bits_to_q14(&state->mixed_bit_buffer, mix_fft->time, n);
    kiss_fftr_i16_forward(mix_fft->config, mix_fft->time, mix_fft->bins);

    CHECK_INT_EQ(49, state->inverse_fft_state[fft_index].input_size,
                 state->reference_fft_state[fft_index].output_size);
    const int32_t bins = inv_fft->input_size;
    // Cross spectrum R * conj(M); first pass for the block exponent.
    uint32_t c = 0;
    for (int32_t k = 0; k < bins; ++k) {
      const KissFftI16Complex r = ref_fft->bins[k];
      const KissFftI16Complex m = mix_fft->bins[k];
      const int32_t re = wrapping_add_i32(int32_t{r.r} * m.r, int32_t{r.i} * m.i);
      const int32_t im = wrapping_sub_i32(int32_t{r.i} * m.r, int32_t{r.r} * m.i);
      const uint32_t a = abs_u32(re) > abs_u32(im) ? abs_u32(re) : abs_u32(im);
      if (a > c) c = a;
    }
    const int32_t d = c == 0 ? -14 : bit_length_u32(c) - 14;
    // The inverse input is the forward output buffer of no other role, so the
    // products are recomputed rather than stored at full width.
    for (int32_t k = 0; k < bins; ++k) {
      const KissFftI16Complex r = ref_fft->bins[k];
      const KissFftI16Complex m = mix_fft->bins[k];
      const int32_t re = wrapping_add_i32(int32_t{r.r} * m.r, int32_t{r.i} * m.i);
      const int32_t im = wrapping_sub_i32(int32_t{r.i} * m.r, int32_t{r.r} * m.i);
      inv_fft->bins[k].r = wrap_i16(block_shift(re, d));
      inv_fft->bins[k].i = wrap_i16(block_shift(im, d));
    }
    kiss_fftr_i16_inverse(inv_fft->config, inv_fft->bins, inv_fft->time);

    // Peak over |s[0]| ... |s[h - g]|, each magnitude as an int16.
    const uint32_t last = h - g;
    const int16_t* s = inv_fft->time;
    int32_t max_value = wrap_i16(static_cast<int32_t>(abs_u32(s[0])));
    uint32_t max_index = 0;
    int32_t min_since_max = max_value;
    for (uint32_t k = 1; k <= last; ++k) {
      const int32_t a = wrap_i16(static_cast<int32_t>(abs_u32(s[k])));
      if (a > max_value) {
        max_value = a;
        max_index = k;
        min_since_max = a;
      } else if (a < min_since_max) {
        min_since_max = a;
      }
    }
    int32_t peak_value = -1;
    if (max_index == 0 || max_index == last || !(min_since_max < max_value)) {
      result->peak_correlation_index = -1;
    } else {
      peak_value = block_shift(max_value, 30 - 2 * v - d);
      result->peak_correlation_index = static_cast<int32_t>(max_index);
    }
    if (peak_value >= 0) {
      result->estimated_lag = static_cast<int32_t>(last - max_index);
      confidence = static_cast<int32_t>((static_cast<uint32_t>(peak_value) << 15) / g);
    }
  }

  result->confidence = confidence;
  if (confidence >= data->latch_threshold) state->latched = 1;
  result->latched = state->latched;

  state->num_mixed_samples_needed_for_next_step = data->signal_step_samples;
  if (data->slide_reference_signal == 1) {
    state->num_reference_samples_needed_for_next_step = data->signal_step_samples;
  } else if (state->latched == 0 && search_exhausted(data, state)) {
    state->restart_pending = 1;
  }
  return 1;
}

int32_t aligner_alignment_index(const AlignerState* state, const AlignerResult* result) {
  uint32_t index = circular_bit_buffer_valid(&state->mixed_bit_buffer);
  index += static_cast<uint32_t>(state->reference_count);
  index += static_cast<uint32_t>(result->peak_correlation_index);
  index -= circular_bit_buffer_valid(&state->reference_bit_buffer);
  index -= static_cast<uint32_t>(state->mixed_count);
  return static_cast<int32_t>(index);
}

}  // namespace voxlet
