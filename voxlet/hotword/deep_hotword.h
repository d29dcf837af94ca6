// Deep hotword scorer: hotword decisions from a hotword network's posteriors.
//
// The network emits, once per network step, one posterior per target (a
// sub-word unit); a hotword is an ordered sequence of targets. Per step the
// scorer
//   1. smooths every target's posterior with a moving average over its own
//      smoothing window (values below the target's threshold count as 0),
//   2. keeps the smoothed posteriors of the last sliding_window_size steps,
//   3. finds, per hotword, the best in-order placement of its targets in that
//      window (a running-maximum dynamic programme over products of Q15
//      values, ties to the later column) and backtracks the step at which
//      each target peaked,
//   4. compares the score with the hotword's thresholds: a score at or above
//      the threshold fires; a score that falls after the previous step lay
//      between the low threshold (the enrollment threshold in enrollment
//      mode) and the threshold fires with low confidence,
//   5. tracks near misses, score histories and the detection's time span.
//
// Formats: posteriors, smoothed posteriors, scores and thresholds are unsigned
// Q15 (32768 = 1.0) in uint16. Frame counts and frame indices are front-end
// frames; the scorer's own window and smoothing sizes are network steps
// (front-end frames / frames_between_posteriors).
//
// Records: DeepHotwordData (from a DeepHotwordConfig, read-only, keeps no
// reference into the configuration) and DeepHotwordState (per stage). All
// memory comes from the arena at creation; processing never allocates.
#ifndef VOXLET_HOTWORD_DEEP_HOTWORD_H_
#define VOXLET_HOTWORD_DEEP_HOTWORD_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/hotword/config.h"

namespace voxlet {

// Largest sliding window, in network steps: the alignment keeps column
// indices in uint16.
constexpr int32_t kMaxSlidingWindowSteps = 65536;

// Five thresholds in force for one hotword (Q15). `cleaner_low_threshold` is
// -1 when not set.
struct ThresholdTableEntryData {
  uint16_t threshold;
  uint16_t lower_threshold;
  uint16_t enrollment_threshold;
  uint16_t near_miss_threshold;
  int16_t cleaner_low_threshold;
};

struct HotwordData {
  uint16_t threshold;             // Q15
  uint16_t lower_threshold;       // Q15, <= threshold
  uint16_t near_miss_threshold;   // Q15, <= threshold
  uint16_t enrollment_threshold;  // Q15, <= threshold
  int16_t cleaner_low_threshold;  // Q15, -1 when not set
  int32_t near_miss_min_frame_separation;  // front-end frames
  int32_t near_miss_max_frame_separation;  // front-end frames, >= min
  int32_t hotword_score_history_size;      // >= 0
  int32_t num_targets;                     // >= 1
  int16_t* target_ids;                     // [num_targets], each in [0, data num_targets)
  int32_t phrase_size;                     // bytes of phrase, >= 0
  uint8_t* phrase;                         // copied; null when phrase_size is 0
  int16_t score_target_id;                 // < 0: none; else in [0, data num_targets)
  int16_t threshold_table_size;            // 0 or odd, the same for every hotword
  ThresholdTableEntryData* threshold_table_data;  // [threshold_table_size]
};

struct TargetData {
  int16_t smoothing_window_size;  // network steps, >= 1
  uint16_t threshold;             // Q15
};

struct DeepHotwordData {
  int32_t num_hotwords;
  int32_t num_targets;
  HotwordData* hotwords;       // [num_hotwords]
  TargetData* targets;         // [num_targets]
  int32_t sliding_window_size;  // network steps, 1 ... kMaxSlidingWindowSteps
  int64_t ms_per_frame;
  int32_t frames_between_posteriors;  // front-end frames per network step, >= 1
  int16_t num_slider_threshold_adjustment_factors;
  int16_t* slider_threshold_adjustment_factors;  // copied; read by nothing
  // Beyond the records above:
  int32_t max_hotword_targets;  // M: the largest num_targets of any hotword (>= 1)
};

struct TargetState {
  uint16_t* smoothed_posteriors;  // [sliding_window_size] ring, slot = state smoothed_posteriors_i
  int32_t smoothed_posteriors_size;
  uint16_t* raw_posteriors;  // [smoothing_window_size] ring of the last raw posteriors
  int32_t raw_posteriors_size;
  int16_t raw_posterior_i;     // next ring slot
  int64_t raw_posteriors_sum;  // sum of the ring
  // Beyond the records above: posteriors held by the ring (saturates at its
  // size); the oldest is subtracted from the sum only once the ring is full.
  int32_t raw_posteriors_count;
};

struct ResultDetails {
  int32_t frame_firing_indices_size;  // M
  int64_t* frame_firing_indices;      // [M] front-end frame at which each target position peaked
};

struct DeepHotwordResult {
  int32_t fired;
  int32_t low_confidence;
  int32_t hotword_fired_after_near_miss;
  int32_t cleaner_low_threshold_trigger;
  int32_t hotword_score_history_size;
  uint16_t* hotword_score_history;  // [hotword_score_history_size] ring of past scores
  int32_t hotword_score_history_index;
  int32_t int_score;  // uint16 Q15 score
  int16_t selected_threshold_adjustment_factor;
  int16_t selected_threshold_table_index;  // -1 when no table entry is in use
  ThresholdTableEntryData* selected_threshold_table_entry;  // thresholds in force this step
  int64_t start_time_ms;
  int64_t end_time_ms;
  ResultDetails result_details;
  int32_t end_hint;
  float hotword_power;     // filled by the cascade when the hotword fires
  float background_power;  // likewise
  const uint8_t* phrase;   // the hotword's phrase bytes (data-owned), or null
  int32_t phrase_length;
};

struct DeepHotwordState {
  int32_t num_hotwords;
  int32_t num_targets;
  int32_t frames_in_buffer;       // steps in the sliding window, saturating at its size
  int32_t smoothed_posteriors_i;  // next write slot of the sliding window
  TargetState* targets;           // [num_targets]
  uint16_t* best_scores;          // [sliding_window_size]
  int32_t best_scores_size;
  uint16_t* best_indices;  // [(M - 1) x sliding_window_size], row r = target position r
  int32_t best_indices_size;
  DeepHotwordResult* hotword_results;  // [num_hotwords]
  int32_t* start_offsets;              // [num_hotwords] front-end frames
  uint16_t* prev_int_scores;           // [num_hotwords] score of the previous step
  int32_t enrollment_mode;             // set by the caller before every step
  int64_t* prev_near_miss_frames;      // [num_hotwords] frame of the pending near miss, 0 = none
  int32_t* near_miss_finished;         // [num_hotwords]
  int16_t selected_threshold_adjustment_factor;  // starts 0
  int16_t selected_threshold_table_index;        // starts -1 = none
  int32_t processing_cleaner;
};

// Builds the scorer's data. ms_per_frame: the front end's frame step in ms;
// frames_between_posteriors: front-end frames per network output (>= 1).
// Returns null on failure: a factor array without a factor count; an even
// nonzero threshold table size, differing table sizes between hotwords, a
// table size of 0 with a table present; a lower, enrollment or near-miss
// threshold above its threshold; a maximum near-miss separation below the
// minimum; an exhausted arena (none of these logs). Also refused, each with a
// log line: a negative count or size, a hotword without targets, a target id
// or score_target_id outside the scorer's targets, phrase bytes missing for a
// nonzero phrase_size, a sliding window above kMaxSlidingWindowSteps steps,
// and frames_between_posteriors < 1.
DeepHotwordData* deep_hotword_data_init(const DeepHotwordConfig* config, int64_t ms_per_frame,
                                        int32_t frames_between_posteriors, Arena* arena);

// Creates a state for `data`, already reset; null when the arena is exhausted.
DeepHotwordState* deep_hotword_state_create(const DeepHotwordData* data, Arena* arena);

void deep_hotword_state_reset(DeepHotwordState* state);

// One network output. `posteriors` holds data->num_targets Q15 values;
// frame_index is the caller's front-end frame index of this output. The
// outputs receive num_hotwords, the state's result array and its start_offsets
// (front-end frames from the detection's start to the current frame). Returns
// nonzero when any hotword fired at this step.
int deep_hotword_process_posteriors(const uint16_t* posteriors, int64_t frame_index,
                                    const DeepHotwordData* data, DeepHotwordState* state,
                                    int32_t* num_results, DeepHotwordResult** results,
                                    int32_t** start_offsets);

// The same three outputs without processing (the results of the last step).
void deep_hotword_get_results(const DeepHotwordData* data, DeepHotwordState* state,
                              int32_t* num_results, DeepHotwordResult** results,
                              int32_t** start_offsets);

}  // namespace voxlet

#endif  // VOXLET_HOTWORD_DEEP_HOTWORD_H_
