// The deep hotword scorer: data creation and its refusals, smoothing, the
// alignment and its tie rule, the decision (full and low confidence,
// end_hint, enrollment), near misses, histories, times and reset values.
#include "voxlet/hotword/deep_hotword.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/hotword/testing/scorer_config.h"

namespace voxlet {
namespace {

using testing::ScorerConfig;

// Runs the real scorer on one heap arena that holds both data and state, so a single release frees
// them. Copying is deleted because two copies would release the same arena. When creation is
// refused both pointers stay null, and only data() may then be used.
class Scorer {
 public:
  Scorer(const DeepHotwordConfig* config, int64_t ms_per_frame, int32_t frames_between_posteriors) {
    arena_init_heap(&arena_);
    data_ = deep_hotword_data_init(config, ms_per_frame, frames_between_posteriors, &arena_);
    if (data_ != nullptr) state_ = deep_hotword_state_create(data_, &arena_);
  }
  ~Scorer() { arena_release(&arena_); }
  Scorer(const Scorer&) = delete;
  Scorer& operator=(const Scorer&) = delete;

  // Feeds one posterior per target and returns the scorer's fired value, which is 1 even if just
  // one of several hotwords fired. The outputs start at values the scorer must overwrite, and each
  // call checks that they point at the state's own arrays.
  int step(std::vector<uint16_t> posteriors, int64_t frame_index) {
    int32_t num = -1;
    DeepHotwordResult* results = nullptr;
    int32_t* offsets = nullptr;
    int fired = deep_hotword_process_posteriors(posteriors.data(), frame_index, data_, state_,
                                                &num, &results, &offsets);
    EXPECT_EQ(num, data_->num_hotwords);
    EXPECT_EQ(results, state_->hotword_results);
    EXPECT_EQ(offsets, state_->start_offsets);
    return fired;
  }

  // The reference is to the live result, so one taken before a step shows the new values after it.
  const DeepHotwordResult& result(int h = 0) const { return state_->hotword_results[h]; }
  const DeepHotwordData* data() const { return data_; }
  DeepHotwordState* state() { return state_; }

 private:
  Arena arena_;
  DeepHotwordData* data_ = nullptr;
  DeepHotwordState* state_ = nullptr;
};

// --- data creation ---

TEST(DeepHotwordData, ConvertsThresholdsAndSizes) {
  // The window is given in frames and stored in steps: 100 frames at 3 frames per posterior give
  // 33, the remainder dropped. A smoothing of 10 frames becomes 3 steps the same way.
  ScorerConfig c(/*sliding_window_size=*/100);
  c.target(/*smoothing=*/10, 0.3f);
  c.target(/*smoothing=*/2, 1.0f);  // 2 / 3 frames -> 0 steps -> 1
  HotwordConfig& h = c.hotword(0.9f, {0, 1}, "ok");
  h.lower_threshold = 0.25f;
  h.near_miss_threshold = 0.5f;
  h.near_miss_min_frame_separation = 3;
  h.near_miss_max_frame_separation = 30;
  h.cleaner_low_threshold = 0.125f;
  c.hotword(0.5f, {1});
  Scorer s(c.get(), 10, 3);
  const DeepHotwordData* d = s.data();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->sliding_window_size, 33);
  EXPECT_EQ(d->targets[0].smoothing_window_size, 3);
  EXPECT_EQ(d->targets[1].smoothing_window_size, 1);
  EXPECT_EQ(d->targets[0].threshold, 9830);  // 0.3 x 32768 = 9830.4, truncated
  EXPECT_EQ(d->targets[1].threshold, 32768);
  EXPECT_EQ(d->max_hotword_targets, 2);
  const HotwordData& a = d->hotwords[0];
  // 0.9 x 32768 = 29491.2, truncated like the target thresholds. The quarter, half and eighth used
  // below convert exactly.
  EXPECT_EQ(a.threshold, 29491);
  EXPECT_EQ(a.lower_threshold, 8192);
  EXPECT_EQ(a.enrollment_threshold, 29491);  // not set: the threshold
  EXPECT_EQ(a.near_miss_threshold, 16384);
  EXPECT_EQ(a.near_miss_min_frame_separation, 3);
  EXPECT_EQ(a.near_miss_max_frame_separation, 30);
  EXPECT_EQ(a.cleaner_low_threshold, 4096);
  // Built from pointer and size, so the check does not depend on a terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.phrase), a.phrase_size), "ok");
  const HotwordData& b = d->hotwords[1];
  // The second hotword sets nothing but its threshold, which shows the defaults: near miss falls
  // back to the threshold, while the cleaner threshold becomes -1 instead.
  EXPECT_EQ(b.near_miss_threshold, b.threshold);
  EXPECT_EQ(b.near_miss_min_frame_separation, 0);
  EXPECT_EQ(b.near_miss_max_frame_separation, 0);
  EXPECT_EQ(b.cleaner_low_threshold, -1);
  EXPECT_EQ(b.phrase_size, 0);
}

// 2 frames at 3 per posterior divide to 0 steps, which is raised to 1 so that the newest step
// still has a place in the window.
TEST(DeepHotwordData, SlidingWindowIsAtLeastOneStep) {
  ScorerConfig c(2);
  c.target(1, 0.0f);
  c.hotword(0.5f, {0});
  Scorer s(c.get(), 10, 3);
  ASSERT_NE(s.data(), nullptr);
  EXPECT_EQ(s.data()->sliding_window_size, 1);
}

// The missing enrollment value comes from the entry's own 0.75, giving 24576, and not from the
// hotword's 0.5, which would give 16384.
TEST(DeepHotwordData, TableEntriesDefaultToTheirThreshold) {
  ScorerConfig c(10);
  c.target(1, 0.0f);
  c.hotword(0.5f, {0});
  ThresholdTableEntryConfig e = testing::default_table_entry(0.75f);
  e.lower_threshold = 0.5f;
  e.near_miss_threshold = 0.875f;  // above the entry's threshold: not compared
  c.table(0, {e});
  Scorer s(c.get(), 10, 1);
  ASSERT_NE(s.data(), nullptr);
  const ThresholdTableEntryData& t = s.data()->hotwords[0].threshold_table_data[0];
  EXPECT_EQ(t.threshold, 24576);
  EXPECT_EQ(t.lower_threshold, 16384);
  EXPECT_EQ(t.enrollment_threshold, 24576);
  EXPECT_EQ(t.near_miss_threshold, 28672);
  EXPECT_EQ(t.cleaner_low_threshold, -1);
}

// One change to a base configuration and the log it should cause. An empty log means the refusal
// is silent, so an unexpected message fails the case too.
struct RefusalCase {
  const char* name;
  std::function<void(ScorerConfig&)> edit;
  int32_t frames_between_posteriors;
  const char* log;  // expected log text
};

// The base has two targets and two hotwords. A hotword added by an edit is therefore the third,
// which is why its messages say "Hotword 2".
TEST(DeepHotwordData, RefusesInconsistentConfigurations) {
  static const int16_t kFactors[] = {1, 2};
  const ThresholdTableEntryConfig entry = testing::default_table_entry(0.5f);
  const std::vector<RefusalCase> cases = {
      {"factors without a count",
       [](ScorerConfig&) {}, 1, ""},  // edited below through the record
      {"even table size", [&](ScorerConfig& c) { c.table(0, {entry, entry}); }, 1, ""},
      {"table sizes differ", [&](ScorerConfig& c) { c.table(1, {entry}); }, 1, ""},
      {"table with size 0",
       [&](ScorerConfig& c) {
         c.table(0, {entry});
         c.hotword_at(0).threshold_table_size = 0;
       },
       1, ""},
      {"lower above threshold", [](ScorerConfig& c) { c.hotword_at(0).lower_threshold = 0.6f; },
       1, ""},
      {"enrollment above threshold",
       [](ScorerConfig& c) { c.hotword_at(0).enrollment_threshold = 0.6f; }, 1, ""},
      {"near miss above threshold",
       [](ScorerConfig& c) { c.hotword_at(0).near_miss_threshold = 0.6f; }, 1, ""},
      {"near miss separations reversed",
       [](ScorerConfig& c) {
         // The near-miss threshold is put below the hotword's 0.5, so the reversed pair 5 and 4 is
         // the only inconsistency left.
         c.hotword_at(0).near_miss_threshold = 0.25f;
         c.hotword_at(0).near_miss_min_frame_separation = 5;
         c.hotword_at(0).near_miss_max_frame_separation = 4;
       },
       1, ""},
      {"table entry lower above its threshold",
       [&](ScorerConfig& c) {
         // Only the entry's lower value of 0.75 against its threshold of 0.5 is wrong. The second
         // hotword gets a table of the same size, otherwise the case would be refused for
         // differing sizes.
         ThresholdTableEntryConfig e = entry;
         e.lower_threshold = 0.75f;
         c.table(0, {e});
         c.table(1, {entry});
       },
       1, ""},
      {"target id out of range", [](ScorerConfig& c) { c.hotword(0.5f, {2}); }, 1,
       "Hotword 2 target id 2 is outside the scorer's 2 targets.\n"},
      {"negative target id", [](ScorerConfig& c) { c.hotword(0.5f, {-1}); }, 1,
       "Hotword 2 target id -1 is outside the scorer's 2 targets.\n"},
      {"score target out of range", [](ScorerConfig& c) { c.hotword_at(1).score_target_id = 2; },
       1, "Hotword 1 score_target_id 2 is outside the scorer's 2 targets.\n"},
      {"hotword without targets", [](ScorerConfig& c) { c.hotword(0.5f, {}); }, 1,
       "Hotword 2 has no targets (num_targets 0).\n"},
      {"phrase size without bytes", [](ScorerConfig& c) { c.hotword_at(0).phrase_size = 4; }, 1,
       "Hotword 0 phrase_size 4 has no phrase bytes.\n"},
      {"negative history", [](ScorerConfig& c) { c.hotword_at(0).hotword_score_history_size = -1; },
       1, "Hotword 0 has a negative score history size -1.\n"},
      {"no frames between posteriors", [](ScorerConfig&) {}, 0,
       "Hotword scorer needs at least 1 frame between posteriors, got 0.\n"},
  };
  // Configuration, capture and arena are new in each round, so neither an edit nor a log line
  // carries over to the next case.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ScorerConfig c(10);
    c.target(1, 0.0f);
    c.target(1, 0.0f);
    c.hotword(0.5f, {0, 1});
    c.hotword(0.5f, {1});
    cases[i].edit(c);
    DeepHotwordConfig* config = c.get();
    // The first case is recognised by its position, so it has to stay at the head of the list. It
    // supplies factors while their count remains unset.
    if (i == 0) config->slider_threshold_adjustment_factors = kFactors;
    android_log::ScopedCapture capture;
    Arena arena;
    arena_init_heap(&arena);
    EXPECT_EQ(deep_hotword_data_init(config, 10, cases[i].frames_between_posteriors, &arena),
              nullptr);
    arena_release(&arena);
    EXPECT_EQ(capture.text(), cases[i].log);
  }
}

TEST(DeepHotwordData, RefusesHugeWindowsAndNegativeCounts) {
  {
    // One frame per posterior leaves the unsigned value undivided, so the full 4294967295 reaches
    // the limit check and the log.
    ScorerConfig c(-1);  // read as unsigned: 4294967295 steps
    c.target(1, 0.0f);
    c.hotword(0.5f, {0});
    android_log::ScopedCapture capture;
    Scorer s(c.get(), 10, 1);
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(capture.text(), "Hotword sliding window of 4294967295 steps is larger than 65536.\n");
  }
  {
    ScorerConfig c(10);
    c.target(1, 0.0f);
    c.hotword(0.5f, {0});
    DeepHotwordConfig* config = c.get();
    // The reverse of the first refusal case: a count is given but the factor pointer is not.
    config->num_slider_threshold_adjustment_factors = 3;  // values absent
    android_log::ScopedCapture capture;
    Scorer s(config, 10, 1);
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(capture.text(), "Hotword scorer has 3 slider factors without their values.\n");
  }
}

// --- smoothing ---

// One target of smoothing size 4, scored alone: the score is the smoothed value.
TEST(DeepHotwordScoring, SmoothingDividesByTheFullWindowBeforeItFills) {
  // The threshold is 0.075 x 32768 = 2457.6, truncated to 2457, and is compared with the smoothed
  // value, not with the raw posterior.
  ScorerConfig c(8);
  c.target(4, 0.075f);  // smoothed values below 2457 count as 0
  c.hotword(0.9f, {0});
  Scorer s(c.get(), 10, 1);
  // Sums 4000, 8000, 12000, 16000 over 4; then the oldest leaves the ring:
  // 12000, 8000, 16000 (4000 out, 12000 in).
  const std::vector<uint16_t> in = {4000, 4000, 4000, 4000, 0, 0, 12000};
  // The averages are 1000, 2000, 3000, 4000, 3000, 2000 and 4000. Those of 1000 and 2000 lie below
  // 2457 and become 0; dividing by the samples seen so far would give 4000 from the first step.
  const std::vector<int32_t> want = {0, 0, 3000, 4000, 3000, 0, 4000};
  for (size_t i = 0; i < in.size(); ++i) {
    s.step({in[i]}, static_cast<int64_t>(i));
    EXPECT_EQ(s.result().int_score, want[i]) << "step " << i;
  }
}

// The raw ring has its own length of 4, independent of the 2-step sliding window. The average
// climbs by 1000 per step and then holds at 4000, because each new sample replaces one of equal
// value.
TEST(DeepHotwordScoring, SmoothingLongerThanTheSlidingWindowStaysAnAverage) {
  ScorerConfig c(2);
  c.target(4, 0.0f);
  c.hotword(0.9f, {0});
  Scorer s(c.get(), 10, 1);
  const std::vector<int32_t> want = {1000, 2000, 3000, 4000, 4000, 4000, 4000};
  for (size_t i = 0; i < want.size(); ++i) {
    s.step({4000}, static_cast<int64_t>(i));
    EXPECT_EQ(s.result().int_score, want[i]) << "step " << i;
  }
}

// --- alignment ---

// Three targets, window of 5 steps, 3 frames per step, 10 ms frames. t0 peaks
// at column 1, t1 at column 3, t2 is placed at the newest column.
TEST(DeepHotwordScoring, AlignmentBacktracksEachTargetsPeak) {
  // 15 frames at 3 per step make 5 columns, and a smoothing of 3 frames makes 1 step, so smoothed
  // values equal the inputs.
  ScorerConfig c(15);
  for (int i = 0; i < 3; ++i) c.target(3, 0.0f);
  c.hotword(0.9f, {0, 1, 2});
  Scorer s(c.get(), 10, 3);
  const std::vector<std::vector<uint16_t>> in = {
      {16384, 0, 0}, {32767, 0, 0}, {8192, 16384, 0}, {0, 32767, 0}, {0, 8192, 16384}};
  // The steps fall on frames 30, 33, 36, 39 and 42. Columns 1, 3 and 4 therefore map to the firing
  // frames 33, 39 and 42 expected below.
  for (size_t k = 0; k < in.size(); ++k) s.step(in[k], 30 + 3 * static_cast<int64_t>(k));
  const DeepHotwordResult& r = s.result();
  // Row 1 at column 3: 32767 x 32767 >> 15 = 32766; score 32766 x 16384 >> 15.
  EXPECT_EQ(r.int_score, 16383);
  ASSERT_EQ(r.result_details.frame_firing_indices_size, 3);
  EXPECT_EQ(r.result_details.frame_firing_indices[0], 33);
  EXPECT_EQ(r.result_details.frame_firing_indices[1], 39);
  EXPECT_EQ(r.result_details.frame_firing_indices[2], 42);
  // t0 at column 1 of 5 with smoothing 1: span 5 + 1 - 1 - 1 = 4 steps.
  EXPECT_EQ(s.state()->start_offsets[0], 12);
  // The end is one step past the newest frame, 45, or 450 ms. Taking the offset of 12 frames from
  // 45 gives 33, the frame of t0's peak, or 330 ms.
  EXPECT_EQ(r.start_time_ms, (42 - 3 * 3) * 10);
  EXPECT_EQ(r.end_time_ms, (42 + 3) * 10);
}

// Equal posteriors make every placement score the same, so only the tie rule decides. All three
// targets land on the newest frame, which also shows that targets may share a column.
TEST(DeepHotwordScoring, TiesGoToTheLaterColumn) {
  ScorerConfig c(4);
  for (int i = 0; i < 3; ++i) c.target(1, 0.0f);
  c.hotword(0.9f, {0, 1, 2});
  Scorer s(c.get(), 10, 1);
  // Six steps through a window of four make the ring wrap, so the columns no longer match the
  // buffer positions of the first pass.
  for (int k = 0; k < 6; ++k) s.step({16384, 16384, 16384}, 100 + k);
  const ResultDetails& d = s.result().result_details;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.frame_firing_indices[i], 105) << i;
  EXPECT_EQ(s.result().int_score, 4096);  // (16384 x 16384 >> 15) x 16384 >> 15
  // t0 at the newest column (3 of 4): span 4 + 1 - 1 - 3 = 1 step.
  EXPECT_EQ(s.state()->start_offsets[0], 1);
}

// Three targets cannot be aligned in two steps, and this holds before and after the window fills.
// The score is then 0, every firing index is the current frame and the offset is 0, which makes
// start and end times equal.
TEST(DeepHotwordScoring, MoreTargetsThanStepsScoresZeroAtTheCurrentFrame) {
  ScorerConfig c(2);
  for (int i = 0; i < 3; ++i) c.target(1, 0.0f);
  c.hotword(0.5f, {0, 1, 2});
  // Target 0 would otherwise give this hotword a score of 30000. Its threshold of 0 shows that the
  // decision still runs on the score of 0.
  c.hotword(0.0f, {0, 1, 2}).score_target_id = 0;  // override skipped
  Scorer s(c.get(), 10, 1);
  for (int k = 0; k < 4; ++k) {
    int fired = s.step({30000, 30000, 30000}, 7 + k);
    for (int h = 0; h < 2; ++h) {
      const DeepHotwordResult& r = s.result(h);
      EXPECT_EQ(r.int_score, 0);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(r.result_details.frame_firing_indices[i], 7 + k);
      EXPECT_EQ(r.start_time_ms, r.end_time_ms);
      EXPECT_EQ(s.state()->start_offsets[h], 0);
    }
    EXPECT_EQ(s.result(0).fired, 0);
    EXPECT_EQ(s.result(1).fired, 1);  // threshold 0 fires on a score of 0
    EXPECT_EQ(fired, 1);
  }
}

// Both hotwords align the same two targets: 16384 x 16384 >> 15 = 8192. The second reports target
// 2 instead, with 4321 from the latest step and not the earlier 1234, although target 2 is not
// part of its alignment.
TEST(DeepHotwordScoring, ScoreTargetIdReplacesTheAlignmentScore) {
  ScorerConfig c(4);
  c.target(1, 0.0f);
  c.target(1, 0.0f);
  c.target(1, 0.0f);
  c.hotword(0.9f, {0, 1});
  c.hotword(0.9f, {0, 1}).score_target_id = 2;
  Scorer s(c.get(), 10, 1);
  s.step({16384, 16384, 1234}, 1);
  s.step({16384, 16384, 4321}, 2);
  EXPECT_EQ(s.result(0).int_score, 8192);
  EXPECT_EQ(s.result(1).int_score, 4321);
}

// --- decision ---

struct DecisionStep {
  uint16_t score;
  int fired;
  int low_confidence;
  // Becomes 1 at a falling step that fires and is still 1 while the score keeps falling, as at
  // 1000 after 2000. A new rise to a full firing brings it back to 0.
  int end_hint;
};

// Thresholds are in configuration units, scores in 32768ths. The enrollment threshold matters only
// with enrollment_mode 1, so the -1.0f entries do not affect their cases.
struct DecisionCase {
  const char* name;
  float threshold;
  float lower_threshold;
  float enrollment_threshold;
  int enrollment_mode;
  std::vector<DecisionStep> steps;
};

// One target, smoothing 1, scored alone: the score is the posterior.
TEST(DeepHotwordScoring, DecisionRules) {
  // 0.5, 0.25 and 0.125 become 16384, 8192 and 4096. Low confidence looks at the previous score:
  // after 9000, a rise to 12000 sets the flag without firing; the drop to 2000 fires because 12000
  // lies in [8192, 16384). The next drop to 1000 does not, as 2000 is below 8192.
  const std::vector<DecisionCase> cases = {
      {"crossing while rising, then falling above the threshold",
       0.5f, 0.25f, -1.0f, 0,
       {{10000, 0, 0, 0}, {20000, 1, 0, 0}, {18000, 1, 0, 1}, {5000, 0, 0, 1}, {17000, 1, 0, 0}}},
      {"peak between the thresholds fires when it falls, once when it drops below",
       0.5f, 0.25f, -1.0f, 0,
       {{9000, 0, 0, 0}, {12000, 0, 1, 0}, {2000, 1, 1, 1}, {1000, 0, 0, 1}}},
      {"a slow fall fires at every falling step while the previous score is low-confidence",
       0.5f, 0.25f, -1.0f, 0,
       {{10000, 0, 0, 0}, {12000, 0, 1, 0}, {11000, 1, 1, 1}, {4000, 1, 1, 1}, {3000, 0, 0, 1}}},
      {"below the lower threshold nothing fires",
       0.5f, 0.25f, 0.125f, 0,
       {{6000, 0, 0, 0}, {5000, 0, 0, 0}}},
      {"the enrollment threshold replaces the lower one in enrollment mode",
       0.5f, 0.25f, 0.125f, 1,
       {{6000, 0, 0, 0}, {5000, 1, 1, 1}}},
      {"a threshold of 1.0 never fires with low confidence",
       1.0f, 0.25f, -1.0f, 0,
       {{30000, 0, 0, 0}, {10000, 0, 0, 0}, {32768, 1, 0, 0}, {0, 0, 0, 0}}},
  };
  for (const DecisionCase& dc : cases) {
    SCOPED_TRACE(dc.name);
    ScorerConfig c(4);
    c.target(1, 0.0f);
    HotwordConfig& h = c.hotword(dc.threshold, {0});
    h.lower_threshold = dc.lower_threshold;
    h.enrollment_threshold = dc.enrollment_threshold;
    // A new scorer for each case, because the decision depends on the previous score and one case
    // must not pass its last score to the next.
    Scorer s(c.get(), 10, 1);
    ASSERT_NE(s.data(), nullptr);
    for (size_t i = 0; i < dc.steps.size(); ++i) {
      const DecisionStep& want = dc.steps[i];
      // The mode lives in the state and creation clears it, so it has to be set after the scorer
      // exists and before the step.
      s.state()->enrollment_mode = dc.enrollment_mode;
      int fired = s.step({want.score}, static_cast<int64_t>(i));
      const DeepHotwordResult& r = s.result();
      EXPECT_EQ(r.int_score, want.score) << "step " << i;
      EXPECT_EQ(r.fired, want.fired) << "step " << i;
      EXPECT_EQ(fired, want.fired) << "step " << i;
      EXPECT_EQ(r.low_confidence, want.low_confidence) << "step " << i;
      EXPECT_EQ(r.end_hint, want.end_hint) << "step " << i;
    }
  }
}

// The selection is read at each step, so it can change between steps without new data. Even
// without a table entry, the thresholds in force are copied into the result's entry, hence the
// 16384 below.
TEST(DeepHotwordScoring, ThresholdTableEntryInForce) {
  ScorerConfig c(4);
  c.target(1, 0.0f);
  c.hotword(0.5f, {0});
  ThresholdTableEntryConfig e = testing::default_table_entry(0.75f);
  e.lower_threshold = 0.625f;
  c.table(0, {e});
  Scorer s(c.get(), 10, 1);
  s.step({20000}, 1);
  EXPECT_EQ(s.result().fired, 1);  // own threshold 16384
  EXPECT_EQ(s.result().selected_threshold_table_index, -1);
  EXPECT_EQ(s.result().selected_threshold_table_entry->threshold, 16384);

  s.state()->selected_threshold_table_index = 0;
  s.state()->selected_threshold_adjustment_factor = 7;
  // The low-confidence path stays quiet as well: the score is rising, and the previous 20000 is
  // below the new lower threshold of 20480.
  s.step({22000}, 2);
  EXPECT_EQ(s.result().fired, 0);  // 22000 < 24576
  EXPECT_EQ(s.result().selected_threshold_table_index, 0);
  EXPECT_EQ(s.result().selected_threshold_adjustment_factor, 7);
  EXPECT_EQ(s.result().selected_threshold_table_entry->threshold, 24576);
  EXPECT_EQ(s.result().selected_threshold_table_entry->lower_threshold, 20480);
  s.step({1000}, 3);  // previous 22000 lies in [20480, 24576)
  EXPECT_EQ(s.result().fired, 1);
  EXPECT_EQ(s.result().low_confidence, 1);
}

// --- near misses ---

TEST(DeepHotwordScoring, FiringAfterANearMiss) {
  ScorerConfig c(4);
  c.target(1, 0.0f);
  HotwordConfig& h = c.hotword(0.5f, {0});
  h.near_miss_threshold = 0.25f;  // 8192
  h.near_miss_min_frame_separation = 2;
  h.near_miss_max_frame_separation = 10;
  Scorer s(c.get(), 10, 1);
  // Distances count from this starting frame, not from where the near miss ends, so the firing at
  // frame 4 is 3 frames away and inside 2 to 10.
  s.step({10000}, 1);  // near miss starts at frame 1
  EXPECT_EQ(s.state()->prev_near_miss_frames[0], 1);
  s.step({5000}, 2);  // below the near-miss threshold: finished
  EXPECT_EQ(s.state()->near_miss_finished[0], 1);
  s.step({20000}, 4);  // fires 3 frames after the near miss
  EXPECT_EQ(s.result().fired, 1);
  EXPECT_EQ(s.result().hotword_fired_after_near_miss, 1);
  s.step({20000}, 5);  // the record stays in place
  EXPECT_EQ(s.result().hotword_fired_after_near_miss, 1);
  s.step({0}, 12);  // not fired, 11 > 10 frames: expires
  EXPECT_EQ(s.result().hotword_fired_after_near_miss, 0);
  EXPECT_EQ(s.state()->prev_near_miss_frames[0], 0);
  EXPECT_EQ(s.state()->near_miss_finished[0], 0);
  // The expiry at frame 12 put both near-miss fields back to 0, so the same score now fires as an
  // ordinary detection.
  s.step({20000}, 13);  // no pending near miss
  EXPECT_EQ(s.result().fired, 1);
  EXPECT_EQ(s.result().hotword_fired_after_near_miss, 0);
}

// The firing at frame 3 is 2 frames after the near miss at frame 1, less than the minimum of 5.
// The separation affects only the near-miss flag; the hotword itself still fires.
TEST(DeepHotwordScoring, FiringTooSoonAfterANearMissDoesNotCount) {
  ScorerConfig c(4);
  c.target(1, 0.0f);
  HotwordConfig& h = c.hotword(0.5f, {0});
  h.near_miss_threshold = 0.25f;
  h.near_miss_min_frame_separation = 5;
  h.near_miss_max_frame_separation = 10;
  Scorer s(c.get(), 10, 1);
  s.step({10000}, 1);
  s.step({5000}, 2);
  s.step({20000}, 3);
  EXPECT_EQ(s.result().fired, 1);
  EXPECT_EQ(s.result().hotword_fired_after_near_miss, 0);
}

// Frame 40 comes after frame 50, so the distance is -10. It is logged and not counted as a near
// miss, yet the firing goes through. The capture opens after the first step to hold only the
// second step's output.
TEST(DeepHotwordScoring, NegativeNearMissDistanceIsLogged) {
  ScorerConfig c(4);
  c.target(1, 0.0f);
  HotwordConfig& h = c.hotword(0.5f, {0});
  h.near_miss_threshold = 0.25f;
  h.near_miss_min_frame_separation = 0;
  h.near_miss_max_frame_separation = 10;
  Scorer s(c.get(), 10, 1);
  s.step({10000}, 50);
  android_log::ScopedCapture capture;
  s.step({20000}, 40);
  EXPECT_EQ(capture.text(), "Frames between previous near miss and now is negative: -10.\n");
  EXPECT_EQ(s.result().fired, 1);
  EXPECT_EQ(s.result().hotword_fired_after_near_miss, 0);
}

// --- histories, times, reset ---

TEST(DeepHotwordScoring, ScoreHistoryIsARing) {
  ScorerConfig c(4);
  c.target(1, 0.0f);
  // Four scores go into three slots, so 4 replaces 1 in slot 0. The index then points at slot 1,
  // which holds the oldest score and is written next. Scores far below the threshold are recorded
  // too.
  c.hotword(0.9f, {0}).hotword_score_history_size = 3;
  Scorer s(c.get(), 10, 1);
  for (uint16_t v : {1, 2, 3, 4}) s.step({v}, v);
  const DeepHotwordResult& r = s.result();
  ASSERT_EQ(r.hotword_score_history_size, 3);
  EXPECT_EQ(r.hotword_score_history[0], 4);
  EXPECT_EQ(r.hotword_score_history[1], 2);
  EXPECT_EQ(r.hotword_score_history[2], 3);
  EXPECT_EQ(r.hotword_score_history_index, 1);
}

TEST(DeepHotwordScoring, TimesUse32BitArithmetic) {
  ScorerConfig c(4);
  c.target(1, 0.0f);
  c.hotword(0.9f, {0});
  Scorer s(c.get(), 10, 1);
  // The low 32 bits are 5, so the frame starts at 5 x 10 = 50 ms and ends at 6 x 10 = 60 ms.
  s.step({0}, (int64_t{1} << 32) + 5);  // only the low 32 bits count
  EXPECT_EQ(s.result().start_time_ms, 50);
  EXPECT_EQ(s.result().end_time_ms, 60);
  // The end of 2147483650 becomes -2147483646 after subtracting 2^32, so a signed comparison puts
  // it before the start. Their difference modulo 2^32 is still 10 ms.
  s.step({0}, 214748364);  // (214748364 + 1) x 10 wraps past 2^31
  EXPECT_EQ(s.result().start_time_ms, 2147483640);
  EXPECT_EQ(s.result().end_time_ms, -2147483646);
}

TEST(DeepHotwordState, ResetValues) {
  ScorerConfig c(4);
  c.target(1, 0.0f);
  HotwordConfig& h = c.hotword(0.5f, {0}, "hey");
  h.hotword_score_history_size = 2;
  h.lower_threshold = 0.25f;
  Scorer s(c.get(), 10, 1);
  const DeepHotwordResult& r = s.result();
  EXPECT_EQ(r.start_time_ms, -1);
  EXPECT_EQ(r.end_time_ms, 0);
  EXPECT_EQ(r.selected_threshold_table_index, -1);
  EXPECT_EQ(r.selected_threshold_adjustment_factor, -1);
  EXPECT_EQ(s.state()->selected_threshold_table_index, -1);
  EXPECT_EQ(s.state()->selected_threshold_adjustment_factor, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.phrase), r.phrase_length), "hey");

  // These steps move the fields away from their reset values: 30000 fires and 20000 fires again
  // while falling, which sets end_hint. The two assertions confirm this, since the checks after
  // the reset would otherwise prove nothing.
  s.state()->enrollment_mode = 1;
  s.step({12000}, 2);
  s.step({30000}, 3);
  s.step({20000}, 4);
  ASSERT_EQ(r.fired, 1);
  ASSERT_EQ(r.end_hint, 1);
  deep_hotword_state_reset(s.state());
  EXPECT_EQ(r.fired, 0);
  EXPECT_EQ(r.end_hint, 0);
  EXPECT_EQ(r.int_score, 0);
  EXPECT_EQ(r.start_time_ms, -1);
  EXPECT_EQ(r.end_time_ms, 0);
  EXPECT_EQ(r.hotword_score_history[0], 0);
  EXPECT_EQ(r.result_details.frame_firing_indices[0], 0);
  // The entry held 16384 after the steps; the reset zeroes it in place, so the pointer can still
  // be followed.
  EXPECT_EQ(r.selected_threshold_table_entry->threshold, 0);
  EXPECT_EQ(s.state()->frames_in_buffer, 0);
  EXPECT_EQ(s.state()->prev_int_scores[0], 0);
  EXPECT_EQ(s.state()->enrollment_mode, 0);
}

// Two hotwords on one target both fire at 20000 against 16384. Reading the results runs no new
// step and returns the same arrays that the step filled.
TEST(DeepHotwordState, GetResultsReportsTheLastStep) {
  ScorerConfig c(4);
  c.target(1, 0.0f);
  c.hotword(0.5f, {0});
  c.hotword(0.5f, {0});
  Scorer s(c.get(), 10, 1);
  s.step({20000}, 1);
  int32_t num = 0;
  DeepHotwordResult* results = nullptr;
  int32_t* offsets = nullptr;
  deep_hotword_get_results(s.data(), s.state(), &num, &results, &offsets);
  EXPECT_EQ(num, 2);
  EXPECT_EQ(results, s.state()->hotword_results);
  EXPECT_EQ(offsets, s.state()->start_offsets);
  EXPECT_EQ(results[1].fired, 1);
}

}  // namespace
}  // namespace voxlet
