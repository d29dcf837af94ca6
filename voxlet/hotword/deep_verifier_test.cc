// The deep speaker verifier: data, accumulation of the three d-vector types,
// the Q8 cosine scoring with its tie and cap rules, thresholds and intervals,
// enrollment and adaptation, and the serialized speaker model.
#include "voxlet/hotword/deep_verifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/math/sqrt.h"
#include "voxlet/structs/testing/wire.h"

namespace voxlet {
namespace {

// Shared starting point that tests override field by field. The empty braces leave num_intervals
// at 0 and intervals null. With adaptation and authentication at 1.0, only a score that reaches
// the cap of 256 passes them.
DeepVerifierConfig verifier_config() {
  DeepVerifierConfig c{};
  c.id = 0x1122334455667788LL;
  c.threshold = 0.5f;
  c.dvector_type = kDvectorAverage;
  c.OBSOLETE_rewind_frames = -1;
  c.OBSOLETE_unstacked_rewind_frames = -1;
  c.adaptation_threshold = 1.0f;
  c.authentication_threshold = 1.0f;
  c.offset_from_last_hotword_target_for_rewind = -1;
  return c;
}

// Test fixture that builds data, state and model slots in one arena, in the order they depend on
// each other. Everything the members point to lives in that arena and is valid only as long as the
// fixture.
class Verifier {
 public:
  Verifier(const DeepVerifierConfig& config, int32_t dimension, int32_t speakers) {
    arena_init_heap(&arena_);
    data_ = deep_verifier_data_init(&config, &arena_);
    // After a refused config state_ stays null and models_ stays empty, so such a test may look at
    // data_ only and must not call feed, score or result.
    if (data_ == nullptr) return;
    state_ = deep_verifier_state_create(data_, dimension, speakers, &arena_);
    for (int32_t i = 0; i < speakers; ++i) {
      // The struct is copied into the vector but its activations pointer still leads to the buffer
      // in the arena, so writing through the copy changes that buffer.
      models_.push_back(*speaker_model_create(data_, state_, &arena_));
    }
  }
  ~Verifier() { arena_release(&arena_); }
  // A copy would hold the same arena, and both destructors would then release it.
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // Turns signed test values into the raw 16-bit form the network delivers: -7 becomes 0xFFF9,
  // which accumulation reads back as -7. The vector needs at least as many values as the
  // verifier's dimension, since that many are read.
  void feed(const std::vector<int16_t>& output) {
    std::vector<uint16_t> raw(output.begin(), output.end());
    deep_verifier_accumulate(raw.data(), data_, state_);
  }
  // Sets model i by hand (its magnitude as the verifier computes it).
  void set_model(size_t i, const std::vector<int8_t>& activations, int32_t train_count = 1) {
    DeepVerifierSpeakerModel& m = models_[i];
    // Clearing the whole padded buffer first lets a test give only the leading elements: {4, 7}
    // means 4, 7 and then zeros.
    memset(m.activations, 0, static_cast<size_t>(round_up_to_8(m.activations_size)));
    uint32_t sum = 0;
    for (size_t j = 0; j < activations.size(); ++j) {
      m.activations[j] = activations[j];
      sum += static_cast<uint32_t>(activations[j] * activations[j]);
    }
    // The root is rounded down, so {4, 7} with a sum of 65 gets magnitude 8. The expected scores
    // in the tests depend on this rounding.
    m.magnitude = sqrt32(sum);
    // A count other than 0 is what makes scoring consider the slot at all.
    m.train_count = train_count;
  }
  void score() { deep_verifier_score(data_, models_.data(), state_); }
  const DeepVerifierResult& result() const { return state_->verifier_result; }

  const DeepVerifierData* data_ = nullptr;
  DeepVerifierState* state_ = nullptr;
  std::vector<DeepVerifierSpeakerModel> models_;

 private:
  Arena arena_;
};

TEST(DeepVerifierData, ConvertsToQ8) {
  DeepVerifierConfig c = verifier_config();
  c.threshold = 0.7f;
  c.adaptation_threshold = 0.75f;
  // Checks the cut to 8 bits: -1 must come out as 255.
  c.max_voice_unlock_impostor_attempts = -1;
  ConfidenceIntervalConfig intervals[] = {{3, 0.5f, 0.7f}};
  c.num_intervals = 1;
  c.intervals = intervals;
  Verifier v(c, 4, 1);
  ASSERT_NE(v.data_, nullptr);
  EXPECT_EQ(v.data_->threshold, 179);  // 0.7 x 256 = 179.2
  EXPECT_EQ(v.data_->adaptation_threshold, 192);
  EXPECT_EQ(v.data_->authentication_threshold, 256);
  EXPECT_EQ(v.data_->max_voice_unlock_impostor_attempts, 255);
  EXPECT_EQ(v.data_->intervals[0].left_boundary_inclusive, 128);
  EXPECT_EQ(v.data_->intervals[0].right_boundary_exclusive, 179);
  const DeepVerifierResult& r = v.result();
  EXPECT_EQ(r.best_speaker, -1);
  EXPECT_EQ(r.num_speakers, 1);
  // The result reports the threshold after rounding to Q8, so the expected value is 179 / 256 and
  // not 0.7.
  EXPECT_FLOAT_EQ(r.threshold, 179.0f / 256.0f);
  EXPECT_FLOAT_EQ(r.authentication_threshold, 1.0f);
  ASSERT_EQ(r.num_intervals, 1);
  EXPECT_EQ(r.interval_fired[0].label, 3);
  EXPECT_FLOAT_EQ(r.interval_fired[0].left, 0.5f);
  EXPECT_FLOAT_EQ(r.interval_fired[0].right, 179.0f / 256.0f);
  // An empty slot.
  EXPECT_EQ(v.models_[0].verifier_id, c.id);
  EXPECT_EQ(v.models_[0].train_count, 0);
  EXPECT_EQ(v.models_[0].magnitude, 1);
  EXPECT_EQ(v.models_[0].activations_size, 4);
}

TEST(DeepVerifierData, Refusals) {
  {
    DeepVerifierConfig c = verifier_config();
    c.dvector_type = 3;
    // The capture has to exist before the fixture, because the message is logged inside the
    // fixture's constructor.
    android_log::ScopedCapture capture;
    Verifier v(c, 4, 1);
    EXPECT_EQ(v.data_, nullptr);
    EXPECT_EQ(capture.text(), "Invalid dvector type: 3\n");
  }
  {
    DeepVerifierConfig c = verifier_config();
    c.offset_from_last_hotword_target_for_rewind = -2;
    Verifier v(c, 4, 1);
    EXPECT_EQ(v.data_, nullptr);
  }
  {
    DeepVerifierConfig c = verifier_config();
    // The intervals pointer is still null from verifier_config, so a count of 2 promises records
    // that are not there.
    c.num_intervals = 2;  // records absent
    android_log::ScopedCapture capture;
    Verifier v(c, 4, 1);
    EXPECT_EQ(v.data_, nullptr);
    EXPECT_EQ(capture.text(),
              "Speaker verifier has 2 confidence intervals without their records.\n");
  }
}

// One d-vector type with the outputs to feed in order and the expected elements. The want list
// holds the four real elements; the padding is checked separately.
struct DvectorCase {
  const char* name;
  uint8_t type;
  std::vector<std::vector<int16_t>> outputs;
  std::vector<int8_t> want;
};

// The maximum and last cases also show the cut to 8 bits: 0x1FF keeps 0xFF, which is -1, and 0x181
// keeps 0x81, which is 129 - 256 = -127.
TEST(DeepVerifierScoring, DvectorTypes) {
  const std::vector<DvectorCase> cases = {
      // (-7 + 0) / 2 = -3 toward zero; 300 / 2 = 150 keeps its low 8 bits: -106;
      // 20000 + 20000 wraps to -25536 in 16 bits, / 2 = -12768, low byte 0x20.
      // The maximum starts from the cleared accumulator (0).
      {"average", kDvectorAverage, {{-7, 300, 20000, 5}, {0, 0, 20000, 6}}, {-3, -106, 0x20, 5}},
      {"maximum", kDvectorMaximum, {{-7, 3, 1, -1}, {-9, 4, 0x1FF, -2}}, {0, 4, -1, 0}},
      {"last", kDvectorLast, {{-7, 3, 1, 2}, {9, -4, 0x181, 0}}, {9, -4, -127, 0}},
  };
  for (const DvectorCase& dc : cases) {
    SCOPED_TRACE(dc.name);
    DeepVerifierConfig c = verifier_config();
    c.dvector_type = dc.type;
    // Four outputs are padded to a block of 8, so elements 4 to 7 of the work buffer are padding.
    Verifier v(c, 4, 1);
    for (const auto& o : dc.outputs) v.feed(o);
    EXPECT_EQ(v.state_->num_frames, dc.outputs.size());
    deep_verifier_compute_dvector(v.data_, v.state_);
    for (size_t i = 0; i < dc.want.size(); ++i) {
      EXPECT_EQ(v.state_->activations_work_buffer[i], dc.want[i]) << i;
    }
    for (int i = 4; i < 8; ++i) EXPECT_EQ(v.state_->activations_work_buffer[i], 0) << "padding";
    if (dc.type == kDvectorAverage) {
      // The accumulator still holds the wrapped sum, which shows that the division went to the
      // work buffer alone.
      EXPECT_EQ(v.state_->activations_sum[2], -25536);
    }
  }
}

TEST(DeepVerifierScoring, NoTrainedModelLeavesNoBestSpeaker) {
  // Untrained slots leave the best score at 0. That meets a threshold of 0 but not 0.25, which is
  // 64 in Q8, so detection differs while best_speaker is -1 in both runs.
  for (float threshold : {0.0f, 0.25f}) {
    DeepVerifierConfig c = verifier_config();
    c.threshold = threshold;
    Verifier v(c, 8, 2);
    v.feed({10, 20, 30, 40, 50, 60, 70, 80});
    v.score();
    EXPECT_EQ(v.result().best_speaker, -1);
    EXPECT_EQ(v.result().speaker_scores[0], 0.0f);
    EXPECT_EQ(v.result().speaker_scores[1], 0.0f);
    EXPECT_EQ(v.result().speaker_detected, threshold == 0.0f ? 1 : 0);
  }
}

TEST(DeepVerifierScoring, NothingHappensWithoutOutputsOrSlots) {
  Verifier none(verifier_config(), 8, 1);
  // The slot is trained, so only the absence of outputs can explain the missing best speaker.
  none.set_model(0, {1, 2, 3});
  none.score();
  EXPECT_EQ(none.result().best_speaker, -1);

  // Here outputs exist but models_ is empty, so scoring must return before it touches a model.
  Verifier no_slots(verifier_config(), 8, 0);
  no_slots.feed({1, 2, 3, 4, 5, 6, 7, 8});
  no_slots.score();
  EXPECT_EQ(no_slots.result().best_speaker, -1);
}

TEST(DeepVerifierScoring, ZeroDvectorScoresZero) {
  Verifier v(verifier_config(), 8, 1);
  v.set_model(0, {10, 10, 10, 10, 10, 10, 10, 10});
  // An all-zero d-vector has norm 0, which makes the denominator 0 and takes the branch that
  // scores 0 without dividing.
  v.feed({0, 0, 0, 0, 0, 0, 0, 0});
  v.score();
  EXPECT_EQ(v.result().speaker_scores[0], 0.0f);
  EXPECT_EQ(v.result().best_speaker, 0);  // 0 >= 0: a trained model still competes
  EXPECT_EQ(v.result().speaker_detected, 0);
}

TEST(DeepVerifierScoring, IdenticalVectorsScoreAtMostOne) {
  // Eight 10s: isqrt(800) = 28 on both sides, 256 x 800 > 256 x 784: capped at 1.0.
  // (1, 2, 3, 4, 5, 6, 7, 8): isqrt(204) = 14, 256 x 204 / 196 = 266 -> capped.
  // (-3, 5, 0, 0, 0, 0, 0, 7): isqrt(83) = 9, 256 x 83 / 81 = 262 -> capped.
  // (3, 3, 3): isqrt(27) = 5, 256 x 27 / 25 -> capped.
  // (6, 5): isqrt(61) = 8: 256 x 61 / 64 = 244 below 1.0.
  const std::vector<std::vector<int8_t>> vectors = {
      {10, 10, 10, 10, 10, 10, 10, 10}, {1, 2, 3, 4, 5, 6, 7, 8}, {-3, 5, 0, 0, 0, 0, 0, 7},
      {3, 3, 3}, {6, 5}};
  const std::vector<float> want = {1.0f, 1.0f, 1.0f, 1.0f, 244.0f / 256.0f};
  for (size_t k = 0; k < vectors.size(); ++k) {
    SCOPED_TRACE(k);
    DeepVerifierConfig c = verifier_config();
    // With the last type and one output the d-vector equals the vector that was fed, so both sides
    // of the comparison are identical.
    c.dvector_type = kDvectorLast;
    Verifier v(c, 8, 1);
    v.set_model(0, vectors[k]);
    // The output is filled up to the verifier's dimension of 8, since accumulation reads that many
    // values even for a short vector.
    std::vector<int16_t> out(8, 0);
    for (size_t j = 0; j < vectors[k].size(); ++j) out[j] = vectors[k][j];
    v.feed(out);
    v.score();
    EXPECT_LE(v.result().speaker_scores[0], 1.0f);
    // Exact comparison works because a score is a whole number divided by 256, which a float holds
    // without rounding.
    EXPECT_EQ(v.result().speaker_scores[0], want[k]);
    EXPECT_EQ(v.result().best_speaker, 0);
  }
}

// Models 0 and 1 both score 256 x 64 / (16 x 8) = 128, so the later one wins. Model 2 comes last
// but scores lower, which shows that position alone does not decide.
TEST(DeepVerifierScoring, TiesGoToTheLaterModel) {
  Verifier v(verifier_config(), 8, 3);
  v.set_model(0, {4, 7});
  v.set_model(1, {4, 7});
  v.set_model(2, {0, 9});  // orthogonal to the d-vector: 0
  v.feed({16, 0, 0, 0, 0, 0, 0, 0});
  v.score();
  EXPECT_EQ(v.result().speaker_scores[0], 0.5f);
  EXPECT_EQ(v.result().speaker_scores[1], 0.5f);
  EXPECT_EQ(v.result().speaker_scores[2], 0.0f);
  EXPECT_EQ(v.result().best_speaker, 1);
}

// d-vector (16, 0, ...): against (4, 7) the score is 256 x 64 / (16 x 8) =
// 128 = 0.5; against (7, 7) it is 256 x 112 / (16 x 10) = 179.2 -> 179.
TEST(DeepVerifierScoring, ThresholdsAndIntervalBoundaries) {
  DeepVerifierConfig c = verifier_config();
  c.threshold = 0.5f;
  // 0.7 is stored as 179, so the second case, whose score is cut from 179.2 to 179, just reaches
  // adaptation. Authentication needs 192 and stays off.
  c.adaptation_threshold = 0.7f;
  c.authentication_threshold = 0.75f;
  // The intervals adjoin at 128 and 179 in Q8. The first two cases score exactly on those
  // boundaries and must fire only the interval that starts there.
  ConfidenceIntervalConfig intervals[] = {{1, 0.0f, 0.5f}, {2, 0.5f, 0.7f}, {3, 0.7f, 1.0f}};
  c.num_intervals = 3;
  c.intervals = intervals;
  struct Case {
    std::vector<int8_t> model;
    float score;
    int detected, adapt, authenticated;
    std::vector<int> fired;
  };
  const std::vector<Case> cases = {
      {{4, 7}, 0.5f, 1, 0, 0, {0, 1, 0}},
      {{7, 7}, 179.0f / 256.0f, 1, 1, 0, {0, 0, 1}},
      {{1, 3}, 85.0f / 256.0f, 0, 0, 0, {1, 0, 0}},  // isqrt(10) = 3: 256 x 16 / 48 = 85.3
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    // A new fixture for each case keeps outputs and results of one case from reaching the next.
    Verifier v(c, 8, 1);
    v.set_model(0, cases[k].model);
    v.feed({16, 0, 0, 0, 0, 0, 0, 0});
    v.score();
    const DeepVerifierResult& r = v.result();
    EXPECT_EQ(r.speaker_scores[0], cases[k].score);
    EXPECT_EQ(r.speaker_detected, cases[k].detected);
    EXPECT_EQ(r.should_adapt, cases[k].adapt);
    EXPECT_EQ(r.authenticated, cases[k].authenticated);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.interval_fired[i].fired, cases[k].fired[i]) << i;
  }
}

TEST(SpeakerModel, EnrollThenAdaptGivesHalfThenTwoThirds) {
  Verifier v(verifier_config(), 5, 1);
  // The reference stays valid because models_ does not grow after the constructor.
  DeepVerifierSpeakerModel& m = v.models_[0];
  float score = -1.0f;
  // With no output the model stays untrained, and the score follows from its count of 0: 1 - 1 /
  // (0 + 1) = 0.
  speaker_model_adapt(v.data_, v.state_, &m, &score);  // nothing accumulated
  EXPECT_EQ(score, 0.0f);
  EXPECT_EQ(m.train_count, 0);

  v.feed({10, -20, 30, 0, 7});
  speaker_model_adapt(v.data_, v.state_, &m, &score);
  EXPECT_EQ(score, 0.5f);
  EXPECT_EQ(m.train_count, 1);
  EXPECT_EQ(std::vector<int8_t>(m.activations, m.activations + 8),
            (std::vector<int8_t>{10, -20, 30, 0, 7, 0, 0, 0}));
  EXPECT_EQ(m.magnitude, 38);  // isqrt(1449) = 38.07

  // Without the reset the second output would be averaged with the first inside the d-vector. The
  // model is not part of the state, so the enrolled activations survive.
  deep_verifier_state_reset(v.state_);
  v.feed({21, -1, 30, 5, -7});
  speaker_model_adapt(v.data_, v.state_, &m, &score);
  EXPECT_FLOAT_EQ(score, 2.0f / 3.0f);
  EXPECT_EQ(m.train_count, 2);
  // (21 + 10) / 2 = 15, (-1 - 20) / 2 = -10, 30, 5 / 2 = 2, 0.
  EXPECT_EQ(std::vector<int8_t>(m.activations, m.activations + 8),
            (std::vector<int8_t>{15, -10, 30, 2, 0, 0, 0, 0}));
  EXPECT_EQ(m.magnitude, 35);  // isqrt(1229) = 35.06
}

// Activations take space in whole blocks of 8: 3, 5 and 8 of them all need 42 bytes, and a ninth
// starts a new block and brings the size to 50.
TEST(SpeakerModel, SerializedSizes) {
  EXPECT_EQ(speaker_model_serialized_size(0), 28u);
  EXPECT_EQ(speaker_model_serialized_size(5), 42u);
  EXPECT_EQ(speaker_model_serialized_size(3), 42u);
  EXPECT_EQ(speaker_model_serialized_size(8), 42u);
  EXPECT_EQ(speaker_model_serialized_size(9), 9u + 6u + 7u + 28u);
}

TEST(SpeakerModel, WriteThenReadInPlace) {
  Verifier v(verifier_config(), 5, 1);
  DeepVerifierSpeakerModel& m = v.models_[0];
  v.feed({1, -2, 3, -4, 5});
  float score;
  speaker_model_adapt(v.data_, v.state_, &m, &score);
  const uint32_t size = speaker_model_serialized_size(5);
  std::vector<uint8_t> bytes(size + 1, 0xAA);
  ASSERT_EQ(speaker_model_write(&m, bytes.data(), size), size);

  // The copy leaves out the extra byte at the end. It must outlive read, whose activations will
  // point into it.
  testing::AlignedBytes aligned(std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
  DeepVerifierSpeakerModel read{};
  android_log::ScopedCapture capture;
  ASSERT_EQ(speaker_model_read(aligned.data(), aligned.size(), &read), 1);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(read.verifier_id, m.verifier_id);
  EXPECT_EQ(read.magnitude, m.magnitude);
  EXPECT_EQ(read.train_count, 1);
  EXPECT_EQ(read.activations_size, 5);
  EXPECT_EQ(read.dvector_type, m.dvector_type);
  // The pointer must fall inside the serialized bytes, which shows that the reader decoded in
  // place and copied nothing.
  ASSERT_GE(reinterpret_cast<const uint8_t*>(read.activations), aligned.data());
  ASSERT_LT(reinterpret_cast<const uint8_t*>(read.activations), aligned.data() + size);
  EXPECT_EQ(memcmp(read.activations, m.activations, 5), 0);

  // One byte short of the model: the writer refuses.
  {
    android_log::ScopedCapture short_capture;
    EXPECT_EQ(speaker_model_write(&m, bytes.data(), size - 1), 0u);
    EXPECT_NE(short_capture.text(), "");
  }
}

TEST(SpeakerModel, VersionOneIsRejected) {
  testing::Wire w;
  w.u8(7).i16(1);
  w.u8(1).i64(1).u8(2).i16(1).u8(3).i32(0).u8(4).i32(0).u8(5).u8(6).u8(0);
  testing::AlignedBytes bytes(w.bytes);
  DeepVerifierSpeakerModel read{};
  android_log::ScopedCapture capture;
  EXPECT_EQ(speaker_model_read(bytes.data(), bytes.size(), &read), 0);
  // An exact match on the captured text means the version message is the only one logged, so the
  // reader reports no other problem with these bytes.
  EXPECT_EQ(capture.text(), "Invalid version number for DeepVerifierSpeakerModel.\n");
}

}  // namespace
}  // namespace voxlet
