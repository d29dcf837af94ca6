// Building the deep hotword scorer's data from its configuration: window and
// smoothing sizes in network steps, thresholds in Q15, threshold tables, and
// copies of everything the data needs from the model buffer (target ids,
// phrase bytes, slider factors), so that nothing refers into the
// configuration afterwards.
//
// Every count and index that comes from the model is checked here against
// what it sizes or indexes, so that processing can run without checks: target
// ids and score_target_id index the scorer's targets, every array the data
// copies exists and has the length it claims, and the sliding window is small
// enough for the uint16 column indices of the alignment.
#define VOXLET_UNIT "voxlet/hotword/deep_hotword_data"

#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/hotword/deep_hotword.h"
#include "voxlet/hotword/thresholds.h"

namespace voxlet {

namespace {

// Q15 of an optional threshold, or `fallback` when it is not set.
uint16_t optional_q15(float value, uint16_t fallback) {
  return threshold_is_set(value) ? threshold_to_q15(value) : fallback;
}

// Q15 of an optional threshold as the signed cleaner value, -1 when not set.
int16_t cleaner_q15(float value) {
  return threshold_is_set(value) ? static_cast<int16_t>(wrap_i16(threshold_to_q15(value))) : -1;
}

bool build_table_entry(const ThresholdTableEntryConfig* config, ThresholdTableEntryData* entry) {
  entry->threshold = threshold_to_q15(config->threshold);
  entry->enrollment_threshold = optional_q15(config->enrollment_threshold, entry->threshold);
  if (entry->enrollment_threshold > entry->threshold) return false;
  entry->lower_threshold = optional_q15(config->lower_threshold, entry->threshold);
  if (entry->lower_threshold > entry->threshold) return false;
  // The table's near-miss threshold is not compared with its threshold.
  entry->near_miss_threshold = optional_q15(config->near_miss_threshold, entry->threshold);
  entry->cleaner_low_threshold = cleaner_q15(config->cleaner_low_threshold);
  return true;
}

bool build_hotword(int32_t index, const HotwordConfig* config, int16_t table_size,
                   int32_t num_targets, HotwordData* hotword, Arena* arena) {
  hotword->threshold = threshold_to_q15(config->threshold);
  hotword->enrollment_threshold = optional_q15(config->enrollment_threshold, hotword->threshold);
  if (hotword->enrollment_threshold > hotword->threshold) return false;
  hotword->lower_threshold = optional_q15(config->lower_threshold, hotword->threshold);
  if (hotword->lower_threshold > hotword->threshold) return false;
  if (threshold_is_set(config->near_miss_threshold)) {
    hotword->near_miss_threshold = threshold_to_q15(config->near_miss_threshold);
    if (hotword->near_miss_threshold > hotword->threshold) return false;
    hotword->near_miss_min_frame_separation = config->near_miss_min_frame_separation;
    hotword->near_miss_max_frame_separation = config->near_miss_max_frame_separation;
  } else {
    hotword->near_miss_threshold = hotword->threshold;
    hotword->near_miss_min_frame_separation = 0;
    hotword->near_miss_max_frame_separation = 0;
  }
  if (hotword->near_miss_max_frame_separation < hotword->near_miss_min_frame_separation) {
    return false;
  }
  hotword->cleaner_low_threshold = cleaner_q15(config->cleaner_low_threshold);

  if (config->hotword_score_history_size < 0) {
    log_message("Hotword %d has a negative score history size %d.\n", index,
                config->hotword_score_history_size);
    return false;
  }
  hotword->hotword_score_history_size = config->hotword_score_history_size;

  if (config->num_targets < 1 || config->target_ids == nullptr) {
    log_message("Hotword %d has no targets (num_targets %d).\n", index, config->num_targets);
    return false;
  }
  hotword->num_targets = config->num_targets;
  if (!arena_alloc_array_of(static_cast<uint32_t>(hotword->num_targets), &hotword->target_ids,
                            arena)) {
    return false;
  }
  for (int32_t i = 0; i < hotword->num_targets; ++i) {
    int16_t id = config->target_ids[i];
    if (id < 0 || id >= num_targets) {
      log_message("Hotword %d target id %d is outside the scorer's %d targets.\n", index, id,
                  num_targets);
      return false;
    }
    hotword->target_ids[i] = id;
  }

  if (config->score_target_id >= num_targets) {
    log_message("Hotword %d score_target_id %d is outside the scorer's %d targets.\n", index,
                config->score_target_id, num_targets);
    return false;
  }
  hotword->score_target_id = config->score_target_id;

  if (config->phrase_size < 0 || (config->phrase_size > 0 && config->phrase == nullptr)) {
    log_message("Hotword %d phrase_size %d has no phrase bytes.\n", index, config->phrase_size);
    return false;
  }
  hotword->phrase_size = config->phrase_size;
  if (!arena_alloc_array_of(static_cast<uint32_t>(hotword->phrase_size), &hotword->phrase,
                            arena)) {
    return false;
  }
  if (hotword->phrase_size > 0) {
    memcpy(hotword->phrase, config->phrase, static_cast<size_t>(hotword->phrase_size));
  }

  if (config->threshold_table_size != table_size) return false;
  if (table_size == 0 && config->threshold_table_config != nullptr) return false;
  if (table_size > 0 && config->threshold_table_config == nullptr) {
    log_message("Hotword %d threshold table of %d entries is missing.\n", index, table_size);
    return false;
  }
  hotword->threshold_table_size = table_size;
  if (!arena_alloc_array_of(static_cast<uint32_t>(table_size), &hotword->threshold_table_data,
                            arena)) {
    return false;
  }
  for (int32_t i = 0; i < table_size; ++i) {
    if (!build_table_entry(&config->threshold_table_config[i],
                           &hotword->threshold_table_data[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

DeepHotwordData* deep_hotword_data_init(const DeepHotwordConfig* config, int64_t ms_per_frame,
                                        int32_t frames_between_posteriors, Arena* arena) {
  if (frames_between_posteriors < 1) {
    log_message("Hotword scorer needs at least 1 frame between posteriors, got %d.\n",
                frames_between_posteriors);
    return nullptr;
  }
  if (config->num_hotwords < 0 || config->num_targets < 0 ||
      (config->num_hotwords > 0 && config->hotwords == nullptr) ||
      (config->num_targets > 0 && config->targets == nullptr)) {
    log_message("Hotword scorer has invalid counts: %d hotwords, %d targets.\n",
                config->num_hotwords, config->num_targets);
    return nullptr;
  }
  DeepHotwordData* data = arena_new<DeepHotwordData>(arena);
  if (data == nullptr) return nullptr;

  const int32_t steps = frames_between_posteriors;
  data->num_hotwords = config->num_hotwords;
  data->num_targets = config->num_targets;
  data->ms_per_frame = ms_per_frame;
  data->frames_between_posteriors = steps;
  // Unsigned division, as the window size is a count: a negative size from a
  // model becomes a huge one and is refused below.
  uint32_t window = static_cast<uint32_t>(config->sliding_window_size) /
                    static_cast<uint32_t>(steps);
  if (window < 1) window = 1;
  if (window > static_cast<uint32_t>(kMaxSlidingWindowSteps)) {
    log_message("Hotword sliding window of %u steps is larger than %d.\n", window,
                kMaxSlidingWindowSteps);
    return nullptr;
  }
  data->sliding_window_size = static_cast<int32_t>(window);

  const int16_t num_factors = config->num_slider_threshold_adjustment_factors;
  if (num_factors == 0) {
    if (config->slider_threshold_adjustment_factors != nullptr) return nullptr;
  } else {
    if (num_factors < 0 || config->slider_threshold_adjustment_factors == nullptr) {
      log_message("Hotword scorer has %d slider factors without their values.\n", num_factors);
      return nullptr;
    }
    if (!arena_alloc_array_of(static_cast<uint32_t>(num_factors),
                              &data->slider_threshold_adjustment_factors, arena)) {
      return nullptr;
    }
    memcpy(data->slider_threshold_adjustment_factors, config->slider_threshold_adjustment_factors,
           sizeof(int16_t) * static_cast<size_t>(num_factors));
  }
  data->num_slider_threshold_adjustment_factors = num_factors;

  const int16_t table_size = data->num_hotwords > 0 ? config->hotwords[0].threshold_table_size : 0;
  if (table_size < 0) {
    log_message("Hotword threshold table size %d is negative.\n", table_size);
    return nullptr;
  }
  if (table_size != 0 && table_size % 2 == 0) return nullptr;

  if (!arena_alloc_array_of(static_cast<uint32_t>(data->num_hotwords), &data->hotwords, arena)) {
    return nullptr;
  }
  data->max_hotword_targets = 1;
  for (int32_t h = 0; h < data->num_hotwords; ++h) {
    if (!build_hotword(h, &config->hotwords[h], table_size, data->num_targets, &data->hotwords[h],
                       arena)) {
      return nullptr;
    }
    if (data->hotwords[h].num_targets > data->max_hotword_targets) {
      data->max_hotword_targets = data->hotwords[h].num_targets;
    }
  }

  if (!arena_alloc_array_of(static_cast<uint32_t>(data->num_targets), &data->targets, arena)) {
    return nullptr;
  }
  for (int32_t t = 0; t < data->num_targets; ++t) {
    data->targets[t].threshold = threshold_to_q15(config->targets[t].threshold);
    // Signed division: a negative size from a model becomes 1.
    int32_t smoothing = config->targets[t].smoothing_window_size / steps;
    data->targets[t].smoothing_window_size = static_cast<int16_t>(smoothing < 1 ? 1 : smoothing);
  }
  return data;
}

}  // namespace voxlet
