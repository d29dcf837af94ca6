// One step of the deep hotword scorer: smoothing, the sliding window, the
// in-order alignment, the decision, near misses, histories and times.
//
// Alignment. For a hotword of T targets t0..t(T-1) over the n steps in the
// window (columns k = 0 oldest ... n-1 newest), row 0 is the running maximum
// of t0's smoothed posterior; row r (1 <= r <= T-2) is the running maximum
// over k of best_scores[k] x smoothed(t_r, k), so best_scores[k] after row r
// is the best product of targets t0..t_r placed in order at columns <= k. The
// products of two uint16 values fit in uint32; each row's maximum is brought
// back to Q15 by >> 15 and kept in the one best_scores row, in place. Ties go
// to the later column (>=). The last target is placed at the newest column,
// and backtracking through best_indices from column n-1 gives the column of
// every other target. Column indices are uint16: the data keeps the window
// at most 65536 steps.
//
// Times are formed in 32-bit arithmetic (wrapping, from the low 32 bits of
// the frame index and of ms_per_frame) and sign-extended, as the hosts that
// read them expect.
#define VOXLET_UNIT "voxlet/hotword/deep_hotword_scoring"

#include "voxlet/base/log.h"
#include "voxlet/hotword/deep_hotword.h"
#include "voxlet/math/fixed_point.h"

namespace voxlet {

namespace {

void smooth_targets(const uint16_t* posteriors, const DeepHotwordData* data,
                    DeepHotwordState* state) {
  const int32_t slot = state->smoothed_posteriors_i;
  for (int32_t t = 0; t < data->num_targets; ++t) {
    TargetState* target = &state->targets[t];
    const int32_t length = data->targets[t].smoothing_window_size;
    // Subtract the oldest posterior once the ring holds a full window. (With
    // a smoothing window no longer than the sliding window this is the same
    // as "the sliding window holds at least `length` steps".)
    if (target->raw_posteriors_count >= length) {
      target->raw_posteriors_sum -= target->raw_posteriors[target->raw_posterior_i];
    } else {
      ++target->raw_posteriors_count;
    }
    target->raw_posteriors_sum += posteriors[t];
    target->raw_posteriors[target->raw_posterior_i] = posteriors[t];
    // The sum holds at most 32767 values of at most 65535: well inside int64.
    const uint16_t smoothed = wrap_u16(static_cast<uint32_t>(
        static_cast<uint64_t>(target->raw_posteriors_sum / length)));
    target->smoothed_posteriors[slot] = smoothed < data->targets[t].threshold ? 0 : smoothed;
    int32_t next = target->raw_posterior_i + 1;
    target->raw_posterior_i = static_cast<int16_t>(next == length ? 0 : next);
  }
  if (state->frames_in_buffer < data->sliding_window_size) ++state->frames_in_buffer;
  const int32_t next = slot + 1;
  state->smoothed_posteriors_i = next == data->sliding_window_size ? 0 : next;
}

// Slot of the value written in this step.
int32_t newest_slot(const DeepHotwordState* state) {
  return state->smoothed_posteriors_i == 0 ? state->frames_in_buffer - 1
                                           : state->smoothed_posteriors_i - 1;
}

// The in-order alignment of a hotword of T >= 2 targets (T <= n). Writes the
// firing frames and returns the score; *column0 receives t0's column.
uint16_t align(const HotwordData* hotword, int64_t frame_index, const DeepHotwordData* data,
               DeepHotwordState* state, int64_t* firing, int32_t* column0) {
  const int32_t window = data->sliding_window_size;
  const int32_t n = state->frames_in_buffer;
  const int32_t first = n == window ? state->smoothed_posteriors_i : 0;
  const int32_t targets = hotword->num_targets;
  uint16_t* best_scores = state->best_scores;

  // Row 0: running maximum of t0.
  {
    const uint16_t* smoothed = state->targets[hotword->target_ids[0]].smoothed_posteriors;
    uint16_t* indices = state->best_indices;
    uint16_t best = 0;
    uint16_t best_k = 0;
    int32_t slot = first;
    for (int32_t k = 0; k < n; ++k) {
      const uint16_t v = smoothed[slot];
      if (v >= best) {
        best = v;
        best_k = static_cast<uint16_t>(k);
      }
      best_scores[k] = best;
      indices[k] = best_k;
      if (++slot == window) slot = 0;
    }
  }
  // Rows 1 .. T-2: running maximum of the products.
  for (int32_t r = 1; r <= targets - 2; ++r) {
    const uint16_t* smoothed = state->targets[hotword->target_ids[r]].smoothed_posteriors;
    uint16_t* indices = state->best_indices + static_cast<size_t>(r) * static_cast<size_t>(window);
    uint32_t best = 0;
    uint16_t best_k = 0;
    int32_t slot = first;
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t product = uint32_t{best_scores[k]} * uint32_t{smoothed[slot]};
      if (product >= best) {
        best = product;
        best_k = static_cast<uint16_t>(k);
      }
      best_scores[k] = wrap_u16(best >> 15);
      indices[k] = best_k;
      if (++slot == window) slot = 0;
    }
  }

  // Backtrack from the newest column.
  const int64_t steps = data->frames_between_posteriors;
  firing[targets - 1] = frame_index;
  int32_t column = n - 1;
  for (int32_t r = targets - 2; r >= 0; --r) {
    column = state->best_indices[static_cast<size_t>(r) * static_cast<size_t>(window) +
                                 static_cast<size_t>(column)];
    firing[r] = wrapping_add_i64(frame_index, int64_t{column + 1 - n} * steps);
  }
  *column0 = column;

  const uint16_t last =
      state->targets[hotword->target_ids[targets - 1]].smoothed_posteriors[newest_slot(state)];
  return wrap_u16((uint32_t{best_scores[n - 1]} * uint32_t{last}) >> 15);
}

// The thresholds in force for hotword h.
ThresholdTableEntryData thresholds_in_force(const HotwordData* hotword, DeepHotwordState* state,
                                            DeepHotwordResult* result) {
  const int16_t table_index = state->selected_threshold_table_index;
  if (hotword->threshold_table_size > 0 && table_index >= 0 &&
      table_index < hotword->threshold_table_size) {
    result->selected_threshold_table_index = table_index;
    result->selected_threshold_adjustment_factor = state->selected_threshold_adjustment_factor;
    return hotword->threshold_table_data[table_index];
  }
  ThresholdTableEntryData own;
  own.threshold = hotword->threshold;
  own.lower_threshold = hotword->lower_threshold;
  own.enrollment_threshold = hotword->enrollment_threshold;
  own.near_miss_threshold = hotword->near_miss_threshold;
  own.cleaner_low_threshold = hotword->cleaner_low_threshold;
  return own;
}

void decide(uint16_t score, uint16_t previous, const ThresholdTableEntryData& e,
            const DeepHotwordState* state, DeepHotwordResult* result) {
  const int32_t falling = score < previous;
  if (score >= e.threshold) {
    result->fired = 1;
    result->low_confidence = 0;
    result->cleaner_low_threshold_trigger = 0;
    result->end_hint = falling;
    return;
  }
  // Signed 16-bit comparisons: a threshold of 1.0 (32768) is -32768 here, so
  // nothing lies below it.
  const int32_t p = wrap_i16(previous);
  const int32_t threshold = wrap_i16(e.threshold);
  const int32_t low =
      wrap_i16(state->enrollment_mode != 0 ? e.enrollment_threshold : e.lower_threshold);
  result->low_confidence = low <= p && p < threshold;
  result->cleaner_low_threshold_trigger = state->processing_cleaner != 0 &&
                                          e.cleaner_low_threshold >= 0 &&
                                          e.cleaner_low_threshold <= p && p < threshold;
  result->fired =
      falling && (result->low_confidence || result->cleaner_low_threshold_trigger) ? 1 : 0;
  if (result->fired) result->end_hint = 1;
}

void track_near_miss(int32_t h, uint16_t score, int64_t frame_index, const HotwordData* hotword,
                     const ThresholdTableEntryData& e, DeepHotwordState* state,
                     DeepHotwordResult* result) {
  result->hotword_fired_after_near_miss = 0;
  if (!(e.near_miss_threshold < hotword->threshold) ||
      hotword->near_miss_min_frame_separation == -1 ||
      hotword->near_miss_max_frame_separation == -1) {
    return;
  }
  int64_t* pending = &state->prev_near_miss_frames[h];
  int64_t distance = 0;
  if (*pending == 0) {
    const int32_t s = wrap_i16(score);
    if (!(s > e.near_miss_threshold && s < e.threshold)) return;
    *pending = frame_index;
  } else {
    if (score < e.near_miss_threshold) state->near_miss_finished[h] = 1;
    distance = static_cast<int64_t>(static_cast<uint64_t>(frame_index) -
                                    static_cast<uint64_t>(*pending));
    if (distance < 0) {
      log_message("Frames between previous near miss and now is negative: %lld.\n",
                  static_cast<long long>(distance));
      return;
    }
  }
  if (result->fired && state->near_miss_finished[h] &&
      distance >= hotword->near_miss_min_frame_separation &&
      distance <= hotword->near_miss_max_frame_separation) {
    result->hotword_fired_after_near_miss = 1;
  } else if (!result->fired && distance > hotword->near_miss_max_frame_separation) {
    *pending = 0;
    state->near_miss_finished[h] = 0;
  }
}

}  // namespace

int deep_hotword_process_posteriors(const uint16_t* posteriors, int64_t frame_index,
                                    const DeepHotwordData* data, DeepHotwordState* state,
                                    int32_t* num_results, DeepHotwordResult** results,
                                    int32_t** start_offsets) {
  smooth_targets(posteriors, data, state);
  const int32_t n = state->frames_in_buffer;
  const int32_t steps = data->frames_between_posteriors;
  int any_fired = 0;

  for (int32_t h = 0; h < data->num_hotwords; ++h) {
    const HotwordData* hotword = &data->hotwords[h];
    DeepHotwordResult* result = &state->hotword_results[h];
    const ThresholdTableEntryData e = thresholds_in_force(hotword, state, result);
    *result->selected_threshold_table_entry = e;

    const int32_t targets = hotword->num_targets;
    int64_t* firing = result->result_details.frame_firing_indices;
    uint16_t score = 0;
    int32_t span = 0;  // network steps
    if (targets > n) {
      for (int32_t i = 0; i < result->result_details.frame_firing_indices_size; ++i) {
        firing[i] = frame_index;
      }
    } else {
      const int32_t length0 = data->targets[hotword->target_ids[0]].smoothing_window_size;
      if (targets == 1) {
        firing[0] = frame_index;
        score = state->targets[hotword->target_ids[0]].smoothed_posteriors[newest_slot(state)];
        span = n < length0 ? n : length0;
      } else {
        int32_t column0 = 0;
        score = align(hotword, frame_index, data, state, firing, &column0);
        span = column0 >= length0 - 1 ? n + length0 - 1 - column0 : n;
      }
      if (hotword->score_target_id >= 0) {
        score = state->targets[hotword->score_target_id].smoothed_posteriors[newest_slot(state)];
      }
    }
    state->start_offsets[h] = wrapping_mul_i32(span, steps);

    decide(score, state->prev_int_scores[h], e, state, result);

    if (result->hotword_score_history_size > 0) {
      result->hotword_score_history[result->hotword_score_history_index] = score;
      int32_t next = result->hotword_score_history_index + 1;
      result->hotword_score_history_index = next == result->hotword_score_history_size ? 0 : next;
    }

    track_near_miss(h, score, frame_index, hotword, e, state, result);

    state->prev_int_scores[h] = score;
    result->int_score = score;

    const uint32_t f = static_cast<uint32_t>(static_cast<uint64_t>(frame_index));
    const uint32_t ms = static_cast<uint32_t>(static_cast<uint64_t>(data->ms_per_frame));
    const uint32_t f_steps = static_cast<uint32_t>(steps);
    const uint32_t start_frame = f - f_steps * (static_cast<uint32_t>(span) - 1u);
    result->start_time_ms = static_cast<int32_t>(start_frame * ms);
    result->end_time_ms = static_cast<int32_t>((f + f_steps) * ms);

    if (result->fired) any_fired = 1;
  }
  deep_hotword_get_results(data, state, num_results, results, start_offsets);
  return any_fired;
}

}  // namespace voxlet
