#define VOXLET_UNIT "voxlet/frontend/auto_gain_control"

#include "voxlet/frontend/auto_gain_control.h"

#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/math/fixed_point.h"
#include "voxlet/math/sqrt.h"

namespace voxlet {
namespace {

constexpr uint32_t kClipLevel = uint32_t{1} << 24;  // Q9 gain times a magnitude that reaches 32768

int32_t clamp_to_i32(int64_t v) { return static_cast<int32_t>(clamp_i64(v, INT32_MIN, INT32_MAX)); }

bool at_least_one(const char* field, int64_t value) {
  if (value >= 1 && value <= INT32_MAX) return true;
  log_message("AutoGainControlData.%s would be %lld; it must be at least 1.\n", field,
              static_cast<long long>(value));
  return false;
}

// (o - mean)^2 with the difference taken as its low 16 bits, signed; <= 2^30.
uint32_t squared_difference(uint32_t o, int32_t mean) {
  // A difference of 32768 (o = 32768, mean 0) wraps to -32768, whose square is still 2^30 and fits
  // in int32.
  int32_t d = wrap_i16(wrapping_sub_i32(static_cast<int32_t>(o), mean));
  return static_cast<uint32_t>(d * d);
}

// Chunk statistics update with the chunk peak o (0 <= o <= 32768).
void update_chunk(const AutoGainControlData* data, AutoGainControlState* s) {
  const uint32_t o = s->chunk_max_level;
  // 163 * 200 = 32600 does not seed, 164 * 200 = 32800 does.
  if (s->init_done == 0 && o * 200 > 32768) {
    s->init_done = 1;
    s->signal_mean = static_cast<int32_t>(o);
    s->noise_mean = static_cast<int32_t>(o);
    s->signal_variance = o * o;
    s->noise_variance = o * o;
  }
  // A chunk of pure zeros leaves statistics, target and emergency flag as they were; only the
  // chunk counters restart.
  if (o > 0) {
    const int32_t level = static_cast<int32_t>(o);
    bool signal;
    uint32_t weight;
    if (level > s->signal_mean) {
      signal = true;
      weight = 1;
    } else if (level < s->noise_mean) {
      signal = false;
      weight = 1;
    } else {
      // Variances are at least 1 here: the reset value, o^2 >= 164^2 from the
      // seeding, or a regularised update below.
      const uint32_t to_signal = squared_difference(o, s->signal_mean) / s->signal_variance;
      const uint32_t to_noise = squared_difference(o, s->noise_mean) / s->noise_variance;
      // A tie goes to noise, as in the seeding chunk, where both distances are 0.
      signal = to_signal < to_noise;
      weight = 3;
    }
    // The variance is updated before the mean, so it measures the peak against the old mean. With
    // mean 1000 and peak 2000, weight 1 moves the mean halfway to 1500, while weight 3 (new_part
    // 85) moves it only to 1166.
    int32_t* mean = signal ? &s->signal_mean : &s->noise_mean;
    uint32_t* variance = signal ? &s->signal_variance : &s->noise_variance;
    *variance = 2 * (*variance / 3) + squared_difference(o, *mean) / 3;
    // Means stay in [0, 32768]: 256 * o + 256 * mean < 2^24.
    const int32_t new_part = static_cast<int32_t>(256 / weight);
    *mean = (new_part * level + (512 - new_part) * *mean) >> 9;

    // About 1/32 of the average variance is added to both classes. The minimum of 1 keeps a
    // variance that has shrunk to 0 from becoming a zero divisor in the next chunk.
    uint32_t d = (s->signal_variance / 2 + s->noise_variance / 2) >> 5;
    if (d < 1) d = 1;
    if (s->signal_variance < (uint32_t{1} << 28)) s->signal_variance += d;
    if (s->noise_variance < (uint32_t{1} << 28)) s->noise_variance += d;

    const int32_t e = sqrt32(s->signal_variance);
    const int32_t f = static_cast<int32_t>(sqrt32(s->noise_variance)) + s->noise_mean;
    const int32_t signal_top = s->signal_mean + e;  // >= 1: e >= 1 since the variance is >= 1
    uint64_t target;
    if (s->signal_mean - e < f) {
      // The distributions overlap. Exact 64-bit divisor (max_snr >= 1, f >= 1).
      const uint64_t divisor = uint64_t{data->max_snr} * static_cast<uint64_t>(signal_top < f ? signal_top : f);
      // With max_snr 10 and a smaller top of 2048 this gives 2^24 / 20480 = 819, about x1.6. A
      // divisor above 2^24 gives 0, which the unity floor below raises.
      target = kClipLevel / divisor;
      if (target > data->max_noise_gain) target = data->max_noise_gain;
    } else {
      // A signal_top of 8192 gives 4 * 2048 / 5 = 1638, which brings a peak of 8192 to 26208,
      // about 80% of full scale.
      target = 4 * (kClipLevel / static_cast<uint32_t>(signal_top)) / 5;
      if (target > data->max_signal_gain) target = data->max_signal_gain;
    }
    // Unity needs no clip limit, since 32768 * 512 is exactly 2^24; for the same reason 2^24 / o
    // is never below 512.
    if (target < kAgcUnityGain) {
      target = kAgcUnityGain;
    } else if (uint64_t{o} * target > kClipLevel) {
      target = kClipLevel / o;
    }
    s->gain_target = static_cast<uint32_t>(target);
    // Apart from a reset, only this line can switch the emergency decay off again.
    s->use_emergency_gain_decay = uint64_t{o} * s->gain_current > kClipLevel ? 1 : 0;
  }
  s->chunk_max_level = 0;
  s->chunk_index = 0;
}

void emergency_check(AutoGainControlState* s, uint32_t m) {
  // A zero m never passes this test, so the division below is defined. For m = 32768 the limit is
  // 409, so the target can drop below unity until a later chunk update.
  if (uint64_t{s->gain_current} * m > kClipLevel) {
    s->use_emergency_gain_decay = 1;
    const uint32_t limit = 4 * (kClipLevel / m) / 5;
    if (s->gain_target > limit) s->gain_target = limit;
  }
}

// Advances the gain state by one input sample of magnitude m.
inline void agc_step(const AutoGainControlData* data, AutoGainControlState* s, uint32_t m) {
  s->chunk_index = wrapping_add_i32(s->chunk_index, 1);
  s->chunk_index_modulo_counter += 1;
  if (m > s->chunk_max_level) s->chunk_max_level = static_cast<uint16_t>(m);
  if (s->chunk_index_modulo_counter == data->ramp_step_samples) {
    // The chunk update comes first because it overwrites the target and flag that emergency_check
    // may then tighten, and the ramp below should already use both.
    if (s->chunk_index == data->num_samples_in_chunk) update_chunk(data, s);
    emergency_check(s, m);
    s->chunk_index_modulo_counter = 0;
    // Gains are below 2^32 and the step factor at most 5 * ramp / chunk, so the
    // 64-bit product is exact.
    const int64_t distance = int64_t{s->gain_target} - int64_t{s->gain_current};
    const int64_t factor = int64_t{data->ramp_step_samples} * (s->use_emergency_gain_decay ? 5 : 1);
    // With 160-sample ramps and 1600-sample chunks, a distance of 1024 gives a step of 102, or 512
    // in an emergency. Division truncates toward zero, so a normal ramp stops once the distance is
    // below 10.
    const int64_t step = factor * distance / data->num_samples_in_chunk;
    s->gain_current = static_cast<uint32_t>(static_cast<uint64_t>(int64_t{s->gain_current} + step));
  } else {
    emergency_check(s, m);
  }
}

inline int16_t apply_gain(int16_t x, uint32_t gain) {
  const int64_t p = int64_t{x} * gain;
  if (p < -int64_t{kClipLevel}) return INT16_MIN;
  // The bounds differ because 2^24 >> 9 is 32768, one too large for int16, while -2^24 >> 9 is
  // -32768 and fits.
  if (p >= int64_t{kClipLevel}) return INT16_MAX;
  return static_cast<int16_t>(asr_i64(p, 9));
}

// apply_gain over n samples in place, one gain for all. For p = x * gain,
// "-32768 below -2^24, 32767 from 2^24 on, else p >> 9" is p >> 9 saturated
// to int16 (p >> 9 lies in int16 exactly when -2^24 <= p < 2^24). Gains below
// 2^15 (all but extreme configurations: the configured maxima are 30 and 10
// in Q9) make p an int16 by int16 product, so the loop is a widening multiply,
// a shift and a saturating narrowing, which vectorises.
void apply_gain_block(int16_t* x, int32_t n, uint32_t gain) {
  if (gain < (uint32_t{1} << 15)) {
    const int16_t g = static_cast<int16_t>(gain);
    for (int32_t i = 0; i < n; ++i) x[i] = saturate_i16(asr_i32(int32_t{x[i]} * g, 9));
  } else {
    for (int32_t i = 0; i < n; ++i) x[i] = apply_gain(x[i], gain);
  }
}

// Largest |x[i]| of n >= 1 samples (|-32768| = 32768): the larger of the
// largest sample and minus the smallest, so the loop runs on int16 maxima and
// minima and vectorises.
uint32_t peak_magnitude(const int16_t* x, int32_t n) {
  int16_t high = 0;
  int16_t low = 0;
  for (int32_t i = 0; i < n; ++i) {
    high = x[i] > high ? x[i] : high;
    low = x[i] < low ? x[i] : low;
  }
  const int32_t negated_low = -int32_t{low};
  return static_cast<uint32_t>(negated_low > high ? negated_low : high);
}

// Runs the gain steps of n new samples `in` while gaining their n delayed
// counterparts `out` in place. Samples that do not end a ramp step leave
// gain_current alone and differ only in their emergency checks, whose
// combined effect over a run is that of the run's peak (the lowered target
// 4/5 of 2^24 / m falls as m grows, and the largest m clips first); so each
// run between ramp-step ends is one peak, one check and one gain loop, and
// only the ramp-step ends go through agc_step one by one.
void agc_run(const int16_t* in, int16_t* out, int32_t n, const AutoGainControlData* data,
             AutoGainControlState* s) {
  int32_t i = 0;
  while (i < n) {
    // Samples before the next ramp-step end (counter < ramp_step_samples).
    int32_t run = data->ramp_step_samples - 1 - s->chunk_index_modulo_counter;
    if (run > n - i) run = n - i;
    if (run > 0) {
      const uint32_t peak = peak_magnitude(in + i, run);
      s->chunk_index = wrapping_add_i32(s->chunk_index, run);
      s->chunk_index_modulo_counter += run;
      if (peak > s->chunk_max_level) s->chunk_max_level = static_cast<uint16_t>(peak);
      emergency_check(s, peak);
      apply_gain_block(out + i, run, s->gain_current);
      i += run;
    }
    if (i < n) {
      // The sample that ends a ramp step; its output takes the new gain.
      const int32_t x = in[i];
      agc_step(data, s, static_cast<uint32_t>(x < 0 ? -x : x));
      out[i] = apply_gain(out[i], s->gain_current);
      ++i;
    }
  }
}

}  // namespace

bool auto_gain_control_data_init(const AutoGainControlConfig* config, int32_t sample_rate,
                                 AutoGainControlData* data) {
  const int64_t buffer_product = int64_t{sample_rate} * trunc_float_to_i32_saturating(config->buffer_ms);
  if (buffer_product < 1000) return false;
  const int64_t ramp = int64_t{config->ramp_step_ms} * sample_rate / 1000;
  int64_t buffer = buffer_product / 1000;

  data->num_samples_in_chunk = sample_rate / 10;
  data->max_signal_gain = trunc_float_to_u32_saturating(config->max_signal_gain * 512.0f);
  data->max_noise_gain = trunc_float_to_u32_saturating(config->max_noise_gain * 512.0f);
  // Stored before it is checked, so a configured 65536, which wraps to 0, is refused when enabled.
  data->max_snr = wrap_u16(static_cast<uint32_t>(config->max_snr));
  data->enabled = config->enabled;
  if (config->enabled) {
    // A zero ramp step would divide by zero in the rounding below and in every
    // ramp; a zero chunk or max_snr in every ramp or chunk update.
    if (!at_least_one("ramp_step_samples", ramp) || !at_least_one("max_snr", data->max_snr) ||
        !at_least_one("num_samples_in_chunk", data->num_samples_in_chunk)) {
      return false;
    }
    // Rounds up to whole ramp steps: 400 samples with a ramp of 160 become 480. The result can
    // outgrow int32, hence the second check.
    buffer = (buffer + ramp - 1) / ramp * ramp;
    if (!at_least_one("buffer_samples", buffer)) return false;
  }
  data->buffer_samples = clamp_to_i32(buffer);
  data->ramp_step_samples = clamp_to_i32(ramp);
  return true;
}

bool auto_gain_control_state_alloc(const AutoGainControlData* data, AutoGainControlState* state,
                                   Arena* arena) {
  const int32_t samples = data->enabled ? data->buffer_samples : 0;
  if (circular_buffer_alloc<int16_t>(samples, false, 0, &state->lookahead_cb, arena) == nullptr) {
    return false;
  }
  state->sample_cache_size = samples;
  if (!arena_alloc_array_of(static_cast<uint32_t>(samples), &state->sample_cache, arena)) return false;
  // Comes last because the reset clears the delay line and walks the cache, so both must exist.
  auto_gain_control_state_reset(state);
  return true;
}

void auto_gain_control_state_reset(AutoGainControlState* state) {
  state->signal_mean = 0;
  state->signal_variance = kAgcInitialVariance;
  state->noise_mean = 0;
  state->noise_variance = kAgcInitialVariance;
  state->gain_target = kAgcUnityGain;
  state->gain_current = kAgcUnityGain;
  state->use_emergency_gain_decay = 0;
  state->chunk_max_level = 0;
  state->init_done = 0;
  state->chunk_index = 0;
  circular_buffer_clear(&state->lookahead_cb);
  for (int32_t i = 0; i < state->sample_cache_size; ++i) state->sample_cache[i] = 0;
  // Restarts together with chunk_index, because a chunk end is noticed only on a sample that also
  // completes a ramp step.
  state->chunk_index_modulo_counter = 0;
}

void agc_process(const int16_t* input, int32_t count, const AutoGainControlData* data,
                 AutoGainControlState* state, CircularBuffer<int16_t>* framer) {
  if (!data->enabled || state->sample_cache_size <= 0) {
    circular_buffer_write(framer, input, count);
    return;
  }
  // The delay line is always full: a cleared one holds buffer_samples zeros,
  // and its oldest samples sit at the write position. Each block moves the
  // oldest n samples into the cache and the n new ones into their place.
  CircularBuffer<int16_t>* delay = &state->lookahead_cb;
  int16_t* cache = state->sample_cache;
  int32_t done = 0;
  while (done < count) {
    int32_t n = count - done;
    if (n > state->sample_cache_size) n = state->sample_cache_size;
    const int16_t* in = input + done;
    // Oldest n samples out of the delay line into the cache, the new ones in
    // their place: at most two contiguous pieces of the ring.
    const int32_t w = delay->write_index;
    const int32_t first = n < delay->capacity - w ? n : delay->capacity - w;
    memcpy(cache, delay->data + w, sizeof(int16_t) * static_cast<size_t>(first));
    memcpy(delay->data + w, in, sizeof(int16_t) * static_cast<size_t>(first));
    memcpy(cache + first, delay->data, sizeof(int16_t) * static_cast<size_t>(n - first));
    memcpy(delay->data, in + first, sizeof(int16_t) * static_cast<size_t>(n - first));
    delay->write_index = circular_buffer_wrap(delay, w, n);
    delay->read_index = delay->write_index;
    delay->empty = 0;
    agc_run(in, cache, n, data, state);
    circular_buffer_write(framer, cache, n);
    done += n;
  }
}

}  // namespace voxlet
