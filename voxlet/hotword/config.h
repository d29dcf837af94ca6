// Serialized configuration records of the hotword detector: the deep hotword
// scorer, the speaker verifier and the micro hotword cascade that holds them.
//
// Thresholds are floats in [0, 1] on the wire (converted to Q15, or Q8 for the
// verifier, when the run-time data is built); a float threshold that is exactly
// -1.0 counts as "not set". Frame counts are front-end frames. In-place arrays
// (target ids, phrase text, slider factors) point into the model buffer and are
// null when their length is 0; arrays of records come from the arena.
#ifndef VOXLET_HOTWORD_CONFIG_H_
#define VOXLET_HOTWORD_CONFIG_H_

#include <cstdint>

#include "voxlet/frontend/config.h"

namespace voxlet {

// One alternative set of hotword thresholds.
struct ThresholdTableEntryConfig {
  float threshold;              // required
  float lower_threshold;        // default -1.0 (not set)
  float enrollment_threshold;   // default -1.0
  float near_miss_threshold;    // default -1.0
  float cleaner_low_threshold;  // default -1.0
};

// One hotword: an ordered sequence of targets and its thresholds.
struct HotwordConfig {
  float threshold;                           // detection threshold (required)
  int16_t num_targets;                       // entries in `target_ids` (required)
  const int16_t* target_ids;                 // indices into the model's targets, in place,
                                             // 2-byte aligned (required)
  int32_t phrase_size;                       // bytes of `phrase`; default 0
  const char* phrase;                        // UTF-8 text, not NUL-terminated, in place;
                                             // default none
  float lower_threshold;                     // low-confidence threshold; default -1.0
  float enrollment_threshold;                // threshold in enrollment mode; default -1.0
  int16_t score_target_id;                   // target whose posterior is the score, -1 = none;
                                             // default -1
  float near_miss_threshold;                 // default -1.0
  int32_t near_miss_min_frame_separation;    // frames; default -1
  int32_t near_miss_max_frame_separation;    // frames; default -1
  int32_t hotword_score_history_size;        // past scores kept; default 0
  int16_t threshold_table_size;              // entries in `threshold_table_config`; default 0
  ThresholdTableEntryConfig* threshold_table_config;  // records from the arena; default none
  float cleaner_low_threshold;               // default -1.0
};

// One network target (sub-word unit).
struct TargetConfig {
  int16_t smoothing_window_size;  // moving-average length, frames (required)
  float threshold;                // smoothed posteriors below it count as 0 (required)
};

// A deep hotword scorer: the hotwords, the targets they are made of and the
// sliding window the alignment searches.
struct DeepHotwordConfig {
  int32_t num_hotwords;         // entries in `hotwords` (required)
  int32_t num_targets;          // entries in `targets` (required)
  HotwordConfig* hotwords;      // records from the arena (required)
  TargetConfig* targets;        // records from the arena (required)
  int32_t sliding_window_size;  // frames (required)
  int16_t num_slider_threshold_adjustment_factors;    // default 0
  const int16_t* slider_threshold_adjustment_factors;  // in place, 16-byte aligned;
                                                       // default none
};

// A labelled score interval [left, right) of the speaker verifier.
struct ConfidenceIntervalConfig {
  int32_t label;                   // default 0
  float left_boundary_inclusive;   // fraction of 1; default 0
  float right_boundary_exclusive;  // fraction of 1; default 0
};

// The speaker verifier.
struct DeepVerifierConfig {
  int64_t id;                                          // verifier identifier; default 0
  float threshold;                                     // speaker detection threshold (required)
  uint8_t dvector_type;                                // 0 average, 1 maximum, 2 last; default 0
  int32_t OBSOLETE_rewind_frames;                      // default -1
  int32_t OBSOLETE_unstacked_rewind_frames;            // default -1
  float adaptation_threshold;                          // default 1.0
  float authentication_threshold;                      // default 1.0
  int8_t max_voice_unlock_impostor_attempts;           // default 0
  int32_t num_intervals;                               // entries in `intervals`; default 0
  ConfidenceIntervalConfig* intervals;                 // records from the arena; default none
  int32_t offset_from_last_hotword_target_for_rewind;  // -1 = none; default -1
};

// The micro hotword cascade: front end, fine scorer and the optional verifier
// and coarse scorer, each optionally with its own network-input description.
// Optional records are null when absent.
struct MicroHotwordConfig {
  int32_t flags;                                         // carried, not read; default 0
  FrontendConfig frontend_config;                        // required
  DeepHotwordConfig hotword_config;                      // the fine stage (required)
  FrontendToNNInputConfig* hotword_frontend_to_nn_input;         // default absent
  DeepVerifierConfig* speaker_id_config;                         // default absent
  FrontendToNNInputConfig* speaker_id_frontend_to_nn_input;      // default absent
  DeepHotwordConfig* coarse_hotword_config;                      // default absent
  FrontendToNNInputConfig* coarse_hotword_frontend_to_nn_input;  // default absent
  int32_t rewind_frames;              // extra frames of history for the fine catch-up; default 0
  int32_t coarse_pad_frames;          // steps the fine stage outlives the coarse one; default 0
  int32_t audio_pad_ms;               // carried, not read; default 0
  int32_t maximum_audio_preamble_ms;  // carried, not read; default 2000
};

}  // namespace voxlet

#endif  // VOXLET_HOTWORD_CONFIG_H_
