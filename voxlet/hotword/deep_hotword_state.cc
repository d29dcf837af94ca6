// The deep hotword scorer's state: creation (every buffer sized from the
// data), reset values, and handing out the last results.
#define VOXLET_UNIT "voxlet/hotword/deep_hotword_state"

#include <cstring>

#include "voxlet/hotword/deep_hotword.h"

namespace voxlet {

namespace {

// Zeroes count elements, not bytes. A count of 0 or less writes nothing, so an empty array's
// pointer is never passed to memset and a negative count is never converted to a huge size_t.
template <typename T>
void clear(T* array, int32_t count) {
  if (count > 0) memset(array, 0, sizeof(T) * static_cast<size_t>(count));
}

// Gives one result its own buffers and sets the sizes and phrase, which a reset leaves alone. The
// phrase is shared with the hotword data by pointer, so that data must live as long as the result.
// On false the result is only partly filled.
bool alloc_result(const DeepHotwordData* data, const HotwordData* hotword,
                  DeepHotwordResult* result, Arena* arena) {
  result->hotword_score_history_size = hotword->hotword_score_history_size;
  if (!arena_alloc_array_of(static_cast<uint32_t>(hotword->hotword_score_history_size),
                            &result->hotword_score_history, arena)) {
    return false;
  }
  result->selected_threshold_table_entry = arena_new<ThresholdTableEntryData>(arena);
  if (result->selected_threshold_table_entry == nullptr) return false;
  // Sized for the largest target count of the whole scorer, so a hotword with fewer targets has
  // spare entries at the end.
  result->result_details.frame_firing_indices_size = data->max_hotword_targets;
  if (!arena_alloc_array_of(static_cast<uint32_t>(data->max_hotword_targets),
                            &result->result_details.frame_firing_indices, arena)) {
    return false;
  }
  result->phrase = hotword->phrase;
  result->phrase_length = hotword->phrase_size;
  return true;
}

}  // namespace

// Returns nullptr as soon as one allocation fails. Blocks already taken are not handed back here;
// they stay with the arena.
DeepHotwordState* deep_hotword_state_create(const DeepHotwordData* data, Arena* arena) {
  DeepHotwordState* state = arena_new<DeepHotwordState>(arena);
  if (state == nullptr) return nullptr;
  const uint32_t window = static_cast<uint32_t>(data->sliding_window_size);
  const uint32_t num_hotwords = static_cast<uint32_t>(data->num_hotwords);
  state->num_hotwords = data->num_hotwords;
  state->num_targets = data->num_targets;

  if (!arena_alloc_array_of(static_cast<uint32_t>(data->num_targets), &state->targets, arena)) {
    return nullptr;
  }
  // Each target gets two buffers of different length: smoothed values cover the sliding window,
  // raw ones only that target's smoothing window. With 33 sliding steps and a smoothing of 3, that
  // is 33 and 3 entries.
  for (int32_t t = 0; t < data->num_targets; ++t) {
    TargetState* target = &state->targets[t];
    target->smoothed_posteriors_size = data->sliding_window_size;
    target->raw_posteriors_size = data->targets[t].smoothing_window_size;
    if (!arena_alloc_array_of(window, &target->smoothed_posteriors, arena) ||
        !arena_alloc_array_of(static_cast<uint32_t>(target->raw_posteriors_size),
                              &target->raw_posteriors, arena)) {
      return nullptr;
    }
  }

  state->best_scores_size = data->sliding_window_size;
  // (M - 1) rows of `window` column indices; M <= 32767 and window <= 65536,
  // so the product fits in 32 bits.
  const uint32_t index_count = static_cast<uint32_t>(data->max_hotword_targets - 1) * window;
  // With 3 targets and 5 steps the count is 10; with a single target it is 0. A
  // max_hotword_targets of 0 would wrap to 2^32 - window, which this comparison refuses.
  if (index_count > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  state->best_indices_size = static_cast<int32_t>(index_count);
  if (!arena_alloc_array_of(window, &state->best_scores, arena) ||
      !arena_alloc_array_of(index_count, &state->best_indices, arena) ||
      !arena_alloc_array_of(num_hotwords, &state->hotword_results, arena) ||
      !arena_alloc_array_of(num_hotwords, &state->start_offsets, arena) ||
      !arena_alloc_array_of(num_hotwords, &state->prev_int_scores, arena) ||
      !arena_alloc_array_of(num_hotwords, &state->prev_near_miss_frames, arena) ||
      !arena_alloc_array_of(num_hotwords, &state->near_miss_finished, arena)) {
    return nullptr;
  }
  for (int32_t h = 0; h < data->num_hotwords; ++h) {
    if (!alloc_result(data, &data->hotwords[h], &state->hotword_results[h], arena)) {
      return nullptr;
    }
  }
  // Set here and not in the reset, so a threshold table selection survives
  // deep_hotword_state_reset. Index -1 selects no table entry.
  state->selected_threshold_adjustment_factor = 0;
  state->selected_threshold_table_index = -1;
  // Must come last: the reset walks the buffers by the sizes stored above and writes through each
  // result's table entry pointer.
  deep_hotword_state_reset(state);
  return state;
}

// Allocates nothing and keeps buffers, sizes, phrases and the table selection. It does clear
// enrollment_mode, so a caller that wants enrollment has to set it again afterwards.
void deep_hotword_state_reset(DeepHotwordState* state) {
  state->frames_in_buffer = 0;
  state->smoothed_posteriors_i = 0;
  for (int32_t t = 0; t < state->num_targets; ++t) {
    TargetState* target = &state->targets[t];
    clear(target->smoothed_posteriors, target->smoothed_posteriors_size);
    clear(target->raw_posteriors, target->raw_posteriors_size);
    // These three describe the raw buffer just cleared and must go back with it; a leftover sum
    // would not match the zeros.
    target->raw_posteriors_sum = 0;
    target->raw_posterior_i = 0;
    target->raw_posteriors_count = 0;
  }
  clear(state->best_scores, state->best_scores_size);
  clear(state->best_indices, state->best_indices_size);
  for (int32_t h = 0; h < state->num_hotwords; ++h) {
    DeepHotwordResult* result = &state->hotword_results[h];
    result->fired = 0;
    result->low_confidence = 0;
    result->hotword_fired_after_near_miss = 0;
    result->cleaner_low_threshold_trigger = 0;
    clear(result->hotword_score_history, result->hotword_score_history_size);
    result->hotword_score_history_index = 0;
    result->int_score = 0;
    result->selected_threshold_adjustment_factor = -1;
    result->selected_threshold_table_index = -1;
    // Clears the entry in place and keeps the pointer, so the thresholds read 0 until they are
    // filled again.
    memset(result->selected_threshold_table_entry, 0, sizeof(ThresholdTableEntryData));
    // A start of -1 sets a reset result apart from a step at frame 0, whose start can be 0.
    result->start_time_ms = -1;
    result->end_time_ms = 0;
    clear(result->result_details.frame_firing_indices,
          result->result_details.frame_firing_indices_size);
    result->end_hint = 0;
    result->hotword_power = 0.0f;
    result->background_power = 0.0f;
  }
  // With a previous score of 0, the first positive score after a reset counts as rising.
  clear(state->start_offsets, state->num_hotwords);
  clear(state->prev_int_scores, state->num_hotwords);
  clear(state->prev_near_miss_frames, state->num_hotwords);
  clear(state->near_miss_finished, state->num_hotwords);
  state->enrollment_mode = 0;
  state->processing_cleaner = 0;
}

// Hands out pointers into the state, not copies, so a later step or reset changes what the caller
// sees. The data must be the one the state was created from, since the count comes from it.
void deep_hotword_get_results(const DeepHotwordData* data, DeepHotwordState* state,
                              int32_t* num_results, DeepHotwordResult** results,
                              int32_t** start_offsets) {
  *num_results = data->num_hotwords;
  *results = state->hotword_results;
  *start_offsets = state->start_offsets;
}

}  // namespace voxlet
