// Test helper: builds DeepHotwordConfig records in memory (the arrays a
// decoded model would point into are owned here).
//
//   ScorerConfig c(/*sliding_window_size=*/15);
//   int t0 = c.target(/*smoothing=*/3, /*threshold=*/0.0f);
//   HotwordConfig& h = c.hotword(0.5f, {t0});
//   h.lower_threshold = 0.25f;
//   const DeepHotwordConfig* config = c.get();
#ifndef VOXLET_HOTWORD_TESTING_SCORER_CONFIG_H_
#define VOXLET_HOTWORD_TESTING_SCORER_CONFIG_H_

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "voxlet/hotword/config.h"

namespace voxlet {
namespace testing {

inline HotwordConfig default_hotword_config() {
  HotwordConfig h{};
  h.threshold = 0.5f;
  h.lower_threshold = -1.0f;
  h.enrollment_threshold = -1.0f;
  h.score_target_id = -1;
  h.near_miss_threshold = -1.0f;
  h.near_miss_min_frame_separation = -1;
  h.near_miss_max_frame_separation = -1;
  h.cleaner_low_threshold = -1.0f;
  return h;
}

inline ThresholdTableEntryConfig default_table_entry(float threshold) {
  return ThresholdTableEntryConfig{threshold, -1.0f, -1.0f, -1.0f, -1.0f};
}

class ScorerConfig {
 public:
  explicit ScorerConfig(int32_t sliding_window_size) : window_(sliding_window_size) {}

  // Adds a target; returns its index.
  int target(int16_t smoothing_window_size, float threshold) {
    targets_.push_back(TargetConfig{smoothing_window_size, threshold});
    return static_cast<int>(targets_.size()) - 1;
  }

  // Adds a hotword over the given target ids; the reference stays valid.
  HotwordConfig& hotword(float threshold, std::initializer_list<int16_t> ids,
                         const std::string& phrase = "") {
    ids_.emplace_back(ids);
    phrases_.push_back(phrase);
    HotwordConfig h = default_hotword_config();
    h.threshold = threshold;
    h.num_targets = static_cast<int16_t>(ids_.back().size());
    h.target_ids = ids_.back().empty() ? nullptr : ids_.back().data();
    h.phrase_size = static_cast<int32_t>(phrases_.back().size());
    h.phrase = phrases_.back().empty() ? nullptr : phrases_.back().data();
    hotwords_.push_back(h);
    return hotwords_.back();
  }

  // Gives hotword `h` a threshold table.
  void table(size_t h, std::vector<ThresholdTableEntryConfig> entries) {
    tables_.push_back(std::move(entries));
    hotwords_[h].threshold_table_size = static_cast<int16_t>(tables_.back().size());
    hotwords_[h].threshold_table_config = tables_.back().data();
  }

  HotwordConfig& hotword_at(size_t h) { return hotwords_[h]; }

  DeepHotwordConfig* get() {
    hotword_array_.assign(hotwords_.begin(), hotwords_.end());
    config_ = DeepHotwordConfig{};
    config_.num_hotwords = static_cast<int32_t>(hotword_array_.size());
    config_.num_targets = static_cast<int32_t>(targets_.size());
    config_.hotwords = hotword_array_.empty() ? nullptr : hotword_array_.data();
    config_.targets = targets_.empty() ? nullptr : targets_.data();
    config_.sliding_window_size = window_;
    return &config_;
  }

 private:
  int32_t window_;
  std::vector<TargetConfig> targets_;
  std::deque<HotwordConfig> hotwords_;
  std::vector<HotwordConfig> hotword_array_;
  std::deque<std::vector<int16_t>> ids_;
  std::deque<std::string> phrases_;
  std::deque<std::vector<ThresholdTableEntryConfig>> tables_;
  DeepHotwordConfig config_{};
};

}  // namespace testing
}  // namespace voxlet

#endif  // VOXLET_HOTWORD_TESTING_SCORER_CONFIG_H_
