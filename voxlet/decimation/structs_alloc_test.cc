/*
 * Checks how a rate pair becomes decimation parameters, how the parameters become stage data, and
 * how the data and an ideal buffer size become a freshly reset state. The tests follow that chain
 * in order, since each builder reads the record made by the one before it. First come the pure
 * rate calculations, then allocation from a heap arena, then refusal by an arena without memory,
 * and finally the checks that abort the process. Expected values are written out as plain numbers,
 * so a change in rounding, clamping or sizing shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <android_log_capture.h>

#include "voxlet/base/arena.h"
#include "voxlet/decimation/decimator.h"

namespace voxlet {
namespace {

// The record may start uninitialised because the callee sets all four fields once its rate checks
// have passed. The 4 bounds the denominator at 10^4.
DecimationParams params_for(int32_t input, int32_t output) {
  DecimationParams params;
  decimation_params_from_rates(input, output, 4, &params);
  return params;
}

TEST(DecimationParamsTest, ModeComesFromTheExactRatePair) {
  struct Case {
    int32_t input, output, mode;
  };
  // Only exact pairs select modes 0 to 3. Thus 44100 -> 22050 is an exact 2:1 step and 24000 ->
  // 8000 an exact 3:1 step, yet both go to the general cascade, as does 44100 -> 16001, one hertz
  // off the mode 2 pair.
  const Case cases[] = {
      {16000, 8000, 0},  {32000, 16000, 0}, {24000, 16000, 1}, {44100, 16000, 2},
      {48000, 16000, 3}, {16000, 8001, 4},  {44100, 22050, 4}, {48000, 8000, 4},
      {32000, 8000, 4},  {24000, 8000, 4},  {44100, 16001, 4}, {16000, 16000, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(params_for(c.input, c.output).mode, c.mode) << c.input << " -> " << c.output;
  }
}

TEST(DecimationParamsTest, GeneralModeRatiosAndHalvings) {
  struct Case {
    int32_t input, output, numerator, denominator, halvings;
  };
  // Halvings are taken out first and the ratio covers the rest. For 44100 -> 8000, 8000 * 2^2 =
  // 32000 still fits under 44100 and 64000 does not, so halvings is 2 and 44100 / 32000 reduces to
  // 441 / 320. When the halvings reach the input rate exactly, as for 32000 -> 8000, numerator and
  // denominator stay 0, which means no rational stage.
  const Case cases[] = {
      {22050, 16000, 441, 320, 0}, {44100, 8000, 441, 320, 2}, {96000, 16000, 3, 2, 2},
      {32000, 8000, 0, 0, 2},      {44100, 22050, 0, 0, 1},    {48000, 44100, 160, 147, 0},
      {16000, 11025, 640, 441, 0}, {8000, 3000, 4, 3, 1},      {16000, 16000, 0, 0, 0},
      {48000, 1000, 3, 2, 5},
      // (2^31 - 1) / 2^30 rounds to exactly 2 in single precision: the ratio
      // reaches the upper bound numerator = 2 * denominator.
      {2147483647, 1, 2, 1, 30},
  };
  for (const Case& c : cases) {
    const DecimationParams p = params_for(c.input, c.output);
    SCOPED_TRACE(testing::Message() << c.input << " -> " << c.output);
    EXPECT_EQ(p.numerator, c.numerator);
    EXPECT_EQ(p.denominator, c.denominator);
    EXPECT_EQ(p.halvings, c.halvings);
  }
}

TEST(DecimationParamsTest, RatioStaysWithinTheDenominatorBound) {
  // 16000 / 8001 itself has denominator 8001 <= 10^4; with 10^3 the bound bites.
  const DecimationParams p4 = params_for(16000, 8001);
  EXPECT_EQ(p4.halvings, 0);
  EXPECT_LE(p4.denominator, 10000);
  EXPECT_GE(p4.numerator, p4.denominator);
  EXPECT_LE(p4.numerator, 2 * p4.denominator);
  DecimationParams p3;
  // The expansion of 16000 / 8001 reaches 2 / 1, and its next denominator, near 4000, exceeds
  // 1000. The semiconvergent 1999 / 1000 is off by about 0.00075 against 0.00025 for 2 / 1, so 2 /
  // 1 is kept and the upper bound below is met with equality.
  decimation_params_from_rates(16000, 8001, 3, &p3);
  EXPECT_LE(p3.denominator, 1000);
  EXPECT_GE(p3.numerator, p3.denominator);
  EXPECT_LE(p3.numerator, 2 * p3.denominator);
}

// A negative output rate passes the check that output does not exceed input. The mode is assigned
// before the early return, hence 4 with every other field 0.
TEST(DecimationParamsTest, NonPositiveOutputRateHasNoStage) {
  for (int32_t output : {0, -16000}) {
    const DecimationParams p = params_for(48000, output);
    EXPECT_EQ(p.mode, 4);
    EXPECT_EQ(p.numerator, 0);
    EXPECT_EQ(p.denominator, 0);
    EXPECT_EQ(p.halvings, 0);
  }
}

// Records built in a test are not freed one by one; they live until the arena is released in
// TearDown.
class DecimationAllocTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(arena_init_heap(&arena_)); }
  void TearDown() override { arena_release(&arena_); }
  Arena arena_;
};

TEST_F(DecimationAllocTest, DataPerMode) {
  DecimationParams p = params_for(48000, 16000);  // mode 3 (the ratio fields are ignored)
  DecimationData* data = decimation_data_alloc(&p, nullptr, &arena_);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->mode, 3u);
  EXPECT_EQ(data->rational, nullptr);

  p = params_for(44100, 8000);
  data = decimation_data_alloc(&p, nullptr, &arena_);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->mode, 4u);
  ASSERT_NE(data->rational, nullptr);
  EXPECT_EQ(data->rational->denominator, 320);
  // The stage stores the numerator's surplus over the denominator: 441 - 320 = 121.
  EXPECT_EQ(data->rational->excess, 121);
  EXPECT_EQ(data->halvings, 2);

  p = params_for(32000, 8000);
  // With a destination supplied, only the rational stage could need the arena, and this pair has
  // none.
  DecimationData in_place;
  EXPECT_EQ(decimation_data_alloc(&p, &in_place, &arena_), &in_place);
  EXPECT_EQ(in_place.rational, nullptr);
  EXPECT_EQ(in_place.halvings, 2);
}

// One data record serves all modes in turn, because the builder overwrites its mode, rational
// pointer and halvings on each call.
TEST_F(DecimationAllocTest, StatePerModeStartsAtItsResetValues) {
  DecimationParams p = params_for(16000, 8000);
  DecimationData data;
  ASSERT_NE(decimation_data_alloc(&p, &data, &arena_), nullptr);
  DecimationState* s = decimation_state_alloc(&data, 100, nullptr, &arena_);
  ASSERT_NE(s, nullptr);
  // The state is zeroed before the mode is looked at, so pointers belonging to other modes are
  // null. Half-band decimation keeps no history and adds nothing.
  EXPECT_EQ(s->three_to_two, nullptr);
  EXPECT_EQ(s->prefilter, nullptr);
  EXPECT_EQ(s->three_to_one, nullptr);
  EXPECT_EQ(s->staging, nullptr);

  p = params_for(24000, 16000);
  ASSERT_NE(decimation_data_alloc(&p, &data, &arena_), nullptr);
  s = decimation_state_alloc(&data, 100, nullptr, &arena_);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->three_to_two, nullptr);
  EXPECT_EQ(s->three_to_two->history_count, 0);
  EXPECT_EQ(s->three_to_two->next_phase, 1);

  p = params_for(48000, 16000);
  ASSERT_NE(decimation_data_alloc(&p, &data, &arena_), nullptr);
  s = decimation_state_alloc(&data, 100, nullptr, &arena_);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->three_to_one, nullptr);
  EXPECT_EQ(s->three_to_one->history_count, 0);

  p = params_for(44100, 16000);
  ASSERT_NE(decimation_data_alloc(&p, &data, &arena_), nullptr);
  s = decimation_state_alloc(&data, 100, nullptr, &arena_);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->prefilter, nullptr);
  EXPECT_EQ(s->prefilter->recursion_length, 2);
  EXPECT_EQ(s->prefilter->buffer_capacity, 100);
  // The two leading zeros count as filled, so the first six-tap window is complete after four
  // input samples.
  EXPECT_EQ(s->prefilter->fill, 2);
  EXPECT_EQ(s->prefilter->phase, 0);
  EXPECT_EQ(s->prefilter->buffer[0], 0);
  EXPECT_EQ(s->prefilter->buffer[1], 0);
}

// Fewer than 6 values could never hold a filter window, so no output would ever appear. The upper
// limit matches the 16-bit field in which the fill is stored between calls.
TEST_F(DecimationAllocTest, PrefilterBufferIsEnlargedToOneWindowAndBoundedByItsFill) {
  DecimationParams p = params_for(44100, 16000);
  DecimationData data;
  ASSERT_NE(decimation_data_alloc(&p, &data, &arena_), nullptr);
  const struct {
    int32_t ideal, capacity;
  } cases[] = {{-5, 6}, {0, 6}, {1, 6}, {5, 6}, {6, 6}, {7, 7}, {65535, 65535}, {1 << 20, 65535}};
  for (const auto& c : cases) {
    DecimationState s;
    ASSERT_NE(decimation_state_alloc(&data, c.ideal, &s, &arena_), nullptr);
    EXPECT_EQ(s.prefilter->buffer_capacity, c.capacity) << c.ideal;
  }
}

// Capacity is max(ideal, 1) + 8 * (stages - 1), where stages counts the halvings plus the rational
// stage if present. Two halvings and a ratio give 100 + 8 * 2 = 116.
TEST_F(DecimationAllocTest, CascadeStagingHoldsTheIdealSizePlusEightPerExtraStage) {
  const struct {
    int32_t input, output, ideal, capacity, halvings;
    bool rational;
  } cases[] = {
      {22050, 16000, 100, 100, 0, true},  // one stage
      {44100, 8000, 100, 116, 2, true},   // three stages
      {32000, 8000, 100, 108, 2, false},  // two stages
      {44100, 22050, 100, 100, 1, false},
      {44100, 22050, 0, 1, 1, false},     // below 1 counts as 1
      {16000, 16000, 100, 0, 0, false},   // no stage at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " -> " << c.output);
    DecimationParams p = params_for(c.input, c.output);
    DecimationData data;
    ASSERT_NE(decimation_data_alloc(&p, &data, &arena_), nullptr);
    DecimationState* s = decimation_state_alloc(&data, c.ideal, nullptr, &arena_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->staging_capacity, c.capacity);
    // Zero stages ask for an empty array, which must succeed and leave the pointer null.
    EXPECT_EQ(s->staging == nullptr, c.capacity == 0);
    EXPECT_EQ(s->staging_count, 0);
    EXPECT_EQ(s->staging_read, 0);
    EXPECT_EQ(s->halving_count, c.halvings);
    EXPECT_EQ(s->rational_state != nullptr, c.rational);
    for (int32_t i = 0; i < s->halving_count; ++i) {
      EXPECT_EQ(s->halving_states[i].history_count, 0);
    }
  }
  // A staging size beyond 32 bits fails like an allocation.
  DecimationParams p = params_for(44100, 8000);
  DecimationData data;
  ASSERT_NE(decimation_data_alloc(&p, &data, &arena_), nullptr);
  // Three stages add 16 to INT32_MAX. The sum is formed in 64 bits and rejected before the staging
  // array is requested.
  EXPECT_EQ(decimation_state_alloc(&data, INT32_MAX, nullptr, &arena_), nullptr);
}

TEST(DecimationAllocFailureTest, EveryBuilderReturnsNullWhenTheArenaRefuses) {
  android_log::ScopedCapture capture;  // the fixed arena logs its refusals
  Arena empty;
  arena_init_fixed(&empty, nullptr, 0);
  DecimationParams p = params_for(44100, 8000);
  EXPECT_EQ(decimation_data_alloc(&p, nullptr, &empty), nullptr);
  DecimationData data;
  EXPECT_EQ(decimation_data_alloc(&p, &data, &empty), nullptr);  // the rational stage fails
  EXPECT_EQ(rational_stage_data_alloc(&p, nullptr, &empty), nullptr);
  // These pairs cover modes 1, 2, 3 and a cascade of two halvings. The data come from a working
  // arena, so the refusal can only arise in the state builder.
  for (auto rates : {std::make_pair(24000, 16000), std::make_pair(44100, 16000),
                     std::make_pair(48000, 16000), std::make_pair(32000, 8000)}) {
    DecimationParams q = params_for(rates.first, rates.second);
    DecimationData d;
    Arena heap;
    ASSERT_TRUE(arena_init_heap(&heap));
    ASSERT_NE(decimation_data_alloc(&q, &d, &heap), nullptr);
    DecimationState s;
    // With the record supplied, the nested allocation fails; on the next line the record itself
    // does.
    EXPECT_EQ(decimation_state_alloc(&d, 64, &s, &empty), nullptr) << rates.first;
    EXPECT_EQ(decimation_state_alloc(&d, 64, nullptr, &empty), nullptr) << rates.first;
    arena_release(&heap);
  }
  // Mode 0 needs nothing beyond the record itself.
  DecimationParams q = params_for(16000, 8000);
  DecimationData d;
  ASSERT_NE(decimation_data_alloc(&q, &d, &empty), nullptr);
  DecimationState s;
  EXPECT_EQ(decimation_state_alloc(&d, 64, &s, &empty), &s);
}

// Even an arena without memory suffices here, since the default branch requests nothing and the
// zeroed record is returned as a success.
TEST(DecimationAllocFailureTest, UnknownModeAllocatesNothingMore) {
  Arena empty;
  arena_init_fixed(&empty, nullptr, 0);
  DecimationData data{7, nullptr, 0};
  DecimationState s;
  EXPECT_EQ(decimation_state_alloc(&data, 64, &s, &empty), &s);
  EXPECT_EQ(s.staging, nullptr);
  EXPECT_EQ(s.three_to_two, nullptr);
}

using DecimationDeathTest = ::testing::Test;

// The number in each message is the first argument of the check macro, not the physical source
// line, so moving code leaves these patterns valid while renumbering a check or renaming its
// operands breaks them.
TEST_F(DecimationDeathTest, RateChecksLogTheirLineAndAbort) {
  DecimationParams p;
  EXPECT_DEATH(decimation_params_from_rates(48000, 16001 * 3, 4, &p),
               "^Voxlet: voxlet/decimation/structs_alloc:105 "
               "CHECK_INT_LE\\(output_sample_rate, input_sample_rate\\)\n"
               "output_sample_rate=48003\ninput_sample_rate=48000\n");
  EXPECT_DEATH(decimation_params_from_rates(16000, 48000, 4, &p),
               "^Voxlet: voxlet/decimation/structs_alloc:105 "
               "CHECK_INT_LE\\(output_sample_rate, input_sample_rate\\)\n"
               "output_sample_rate=48000\ninput_sample_rate=16000\n");
  // Equal zero rates satisfy the output <= input check, so only the zero-input check can fire.
  EXPECT_DEATH(decimation_params_from_rates(0, 0, 4, &p),
               "^Voxlet: voxlet/decimation/structs_alloc:104 "
               "CHECK_TRUE\\(input_sample_rate != 0\\)\n");
}

TEST_F(DecimationDeathTest, RationalStageChecksLogTheirLineAndAbort) {
  Arena arena;
  ASSERT_TRUE(arena_init_heap(&arena));
  // Each record violates exactly one check: 0 / 0 meets both ratio bounds, 2 / 3 lies below one,
  // and 7 / 3 exceeds 2 * 3 = 6.
  DecimationParams zero{4, 0, 0, 0};
  EXPECT_DEATH(rational_stage_data_alloc(&zero, nullptr, &arena),
               "^Voxlet: voxlet/decimation/structs_alloc:35 "
               "CHECK_TRUE\\(params->denominator > 0\\)\n");
  DecimationParams below_one{4, 2, 3, 0};
  EXPECT_DEATH(rational_stage_data_alloc(&below_one, nullptr, &arena),
               "^Voxlet: voxlet/decimation/structs_alloc:36 "
               "CHECK_TRUE\\(params->numerator >= params->denominator\\)\n");
  DecimationParams above_two{4, 7, 3, 0};
  EXPECT_DEATH(rational_stage_data_alloc(&above_two, nullptr, &arena),
               "^Voxlet: voxlet/decimation/structs_alloc:37 "
               "CHECK_TRUE\\(params->numerator <= 2 \\* params->denominator\\)\n");
  // The bounds themselves pass.
  DecimationParams one{4, 3, 3, 0};
  // A ratio of exactly 2 must be accepted because single-precision rounding can produce it from
  // real rates.
  DecimationParams two{4, 6, 3, 0};
  EXPECT_NE(rational_stage_data_alloc(&one, nullptr, &arena), nullptr);
  EXPECT_NE(rational_stage_data_alloc(&two, nullptr, &arena), nullptr);
  arena_release(&arena);
}

}  // namespace
}  // namespace voxlet
