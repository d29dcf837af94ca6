/*
 * Checks the derived input geometry, the merged contexts and the copied windows against values
 * worked out independently. The copy tests either run a real front end and compare with features
 * computed one frame at a time, or write recognisable numbers straight into the ring, so that a
 * misplaced element shows where it came from. A fixture supplies an arena and a front end
 * configuration; the tests rely on that configuration having 40 channels.
 */
#include "voxlet/frontend/frontend_to_nn_input.h"

#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <vector>

#include "voxlet/frontend/representative_config.h"
#include "voxlet/frontend/testing/frontend_testing.h"

namespace voxlet {
namespace {

// The stacker config is filled by position, so this argument order has to match its field order.
// The defaults mean no rewind and a single window.
FrontendToNNInputConfig input_config(int16_t left, int16_t right, int32_t step, int32_t rewind = 0,
                                     int32_t process = 1) {
  FrontendToNNInputConfig c{};
  c.stacker = FrontendToNNInputStackerConfig{left, right, step, rewind, process};
  c.num_nn_input_channels = 1;
  return c;
}

class FrontendToNNInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on an
    // arena that failed to initialise.
    ASSERT_TRUE(arena_init_heap(&arena_));
    config_ = representative_frontend_config();
  }
  // Inputs, front ends and states all come from this arena, so the tests free nothing one by one.
  void TearDown() override { arena_release(&arena_); }

  // Reads config_ at the time of the call, so a test can change it first. Passing the address of
  // the local shape is fine because the allocator copies its numbers and keeps no pointer to it.
  // The default all-zero shape yields no patch record.
  FrontendToNNInputData* input(const FrontendToNNInputConfig* c, NNInputPatchShape shape = {}) {
    return frontend_to_nn_input_alloc(c, &config_, &shape, nullptr, &arena_);
  }

  Arena arena_;
  FrontendConfig config_;
};

TEST_F(FrontendToNNInputTest, DefaultsWithoutAConfigurationAndStepZeroActsAsOne) {
  config_.stacker_left_context = 4;
  config_.stacker_right_context = 2;
  FrontendToNNInputData* d = input(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->patch, nullptr);
  EXPECT_EQ(d->stacked_frame_left_context, 4);
  EXPECT_EQ(d->stacked_frame_right_context, 2);
  EXPECT_EQ(d->stacked_frame_step, 1);
  EXPECT_EQ(d->rewind_steps, 0);
  EXPECT_EQ(d->process_steps, 1);
  EXPECT_EQ(d->num_nn_input_channels, 1);
  const FrontendToNNInputConfig zero_step = input_config(1, 1, 0);
  EXPECT_EQ(input(&zero_step)->stacked_frame_step, 1);

  const FrontendToNNInputConfig negative = input_config(-1, 0, 1);
  // Comparing the whole captured text also shows that the refusal logs exactly one line.
  android_log::ScopedCapture capture;
  EXPECT_EQ(input(&negative), nullptr);
  EXPECT_EQ(capture.text(), "FrontendToNNInputStackerConfig.stacked_frame_left_context -1 must not be negative.\n");
}

TEST_F(FrontendToNNInputTest, ExtentIsTheLargestNeed) {
  const FrontendToNNInputConfig hotword = input_config(10, 3, 2, 2, 5);  // left 10 + 4, right 3 + 2 * 2
  const FrontendToNNInputConfig speaker = input_config(20, 0, 1);         // left 20, right 0
  const FrontendToNNInputConfig behind = input_config(0, 1, 4, 3, 1);     // right 1 - 12 < 0 -> 0
  const FrontendToNNInputData* inputs[3] = {input(&hotword), input(&speaker), input(&behind)};
  int32_t left = 0, right = 0;
  // The two maxima come from different inputs: left is max(14, 20) from the second, right is
  // max(7, 0) from the first.
  frontend_to_nn_input_extent(inputs, 2, &left, &right);
  EXPECT_EQ(left, 20);
  EXPECT_EQ(right, 7);
  // The third input alone: left is 0 + 4 * 3 = 12. Its right need is raised to 0 and so differs
  // from the -1 that stands for an empty list.
  frontend_to_nn_input_extent(inputs + 2, 1, &left, &right);
  EXPECT_EQ(left, 12);
  EXPECT_EQ(right, 0);
  frontend_to_nn_input_extent(inputs, 0, &left, &right);
  EXPECT_EQ(left, -1);
  EXPECT_EQ(right, -1);
}

// Two networks with different contexts share one front end: each view starts
// at its own offset inside the shared window and reads its own frames.
TEST_F(FrontendToNNInputTest, ViewsOfDifferentNetworksShareOneFrontEnd) {
  const std::vector<int16_t> audio = testing::synthetic_audio(16000);
  // Per-frame reference features.
  FrontendParams params{16000};
  // Contexts 0 and 0 make each stacked window a single vector, so g can be indexed by frame
  // number.
  FrontendData* plain = frontend_data_alloc(&config_, &params, 0, 0, nullptr, &arena_);
  FrontendState* plain_state = frontend_state_alloc(0, plain, nullptr, &arena_);
  const auto g = testing::run_windows(plain, plain_state, audio, {1000});

  // Three windows two frames apart, the first one step behind the centre.
  const FrontendToNNInputConfig a_config = input_config(3, 1, 2, 1, 3);
  const FrontendToNNInputConfig b_config = input_config(1, 0, 1);
  const FrontendToNNInputData* inputs[2] = {input(&a_config), input(&b_config)};
  int32_t left = 0, right = 0;
  // Left is the larger of 3 + 2 * 1 = 5 and 1, so the first network starts at the oldest shared
  // vector and the second starts 4 vectors later.
  frontend_to_nn_input_extent(inputs, 2, &left, &right);
  EXPECT_EQ(left, 5);
  EXPECT_EQ(right, 3);  // 1 + (3 - 1 - 1) * 2
  FrontendData* data = frontend_data_alloc(&config_, &params, left, right, nullptr, &arena_);
  ASSERT_NE(data, nullptr);
  FrontendState* state = frontend_state_alloc(0, data, nullptr, &arena_);
  int32_t pos = 0;
  int windows = 0;
  while (pos < 16000) {
    pos += frontend_feed(audio.data() + pos, 160, data, state);
    // Drains the windows that are ready before feeding more audio. The views have to be read
    // between frontend_compute and frontend_advance, while the stacked window is still the current
    // one.
    while (frontend_compute(data, state) == 1) {
      const int64_t centre = state->frame_index;  // step 1: the stacked window centres on frame_index
      for (int n = 0; n < 2; ++n) {
        // Built afresh for each window, because a view keeps the read position it was initialised
        // with and does not follow the state.
        StackerView view;
        stacker_view_init(&view, inputs[n], data, state, 0);
        const int32_t frames = inputs[n]->stacked_frame_left_context + inputs[n]->stacked_frame_right_context + 1;
        ASSERT_EQ(stacker_view_copy_size(inputs[n], 40), frames * 40);
        for (int32_t i = 0; i < view.total_frames; ++i) {
          std::vector<int16_t> dst(static_cast<size_t>(frames) * 40);
          stacker_view_copy(&view, i, dst.data());
          // With the centre at 10, the first network's windows centre on 8, 10 and 12 and read
          // frames 5 to 9, 7 to 11 and 9 to 13, which exactly spans the shared window of 5 to 13.
          const int64_t window_centre =
              centre - int64_t{inputs[n]->stacked_frame_step} * inputs[n]->rewind_steps +
              int64_t{i} * inputs[n]->stacked_frame_step;
          for (int32_t f = 0; f < frames; ++f) {
            // Near the start, windows reach before frame 0; those positions are expected to repeat
            // the first vector.
            const int64_t frame = std::max<int64_t>(0, window_centre - inputs[n]->stacked_frame_left_context + f);
            ASSERT_EQ(std::vector<int16_t>(dst.begin() + f * 40, dst.begin() + (f + 1) * 40), g[frame])
                << "net " << n << " window " << i << " frame " << f << " at " << centre;
          }
        }
      }
      ++windows;
      frontend_advance(data, state);
    }
  }
  // Without this, a front end that never completed a window would pass, as the comparisons sit
  // inside the loop.
  EXPECT_GT(windows, 80);
}

// A view with lookback reads older vectors, across the ring's end.
TEST_F(FrontendToNNInputTest, LookbackAcrossTheRingsWrap) {
  FrontendParams params{16000};
  FrontendData* data = frontend_data_alloc(&config_, &params, 0, 0, nullptr, &arena_);
  FrontendState* state = frontend_state_alloc(4, data, nullptr, &arena_);  // 5 vectors
  ASSERT_NE(state, nullptr);
  // Write vectors 1..7 by hand, reading all but the last: slots 0..4 then
  // hold 6, 7, 3, 4, 5 and the read position is at slot 1 (vector 7).
  CircularBuffer<int16_t>* cb = &state->stacker_cb;
  for (int16_t v = 1; v <= 7; ++v) {
    int16_t* slot = circular_buffer_write_pointer(cb);
    // Encodes vector and channel in one number: 739 is vector 7, channel 39.
    for (int c = 0; c < 40; ++c) slot[c] = static_cast<int16_t>(v * 100 + c);
    circular_buffer_commit_write(cb, 40);
    // Skipping leaves at most one unread vector, so seven writes fit a ring of five; the last
    // stays unread as the current window.
    if (v < 7) circular_buffer_skip(cb, 40);
  }
  ASSERT_EQ(cb->read_index, 40);  // vector 7 in slot 1
  // Takes its contexts from config_. The 40-element dst below holds one vector, so both contexts
  // have to be 0 here.
  const FrontendToNNInputData* in = input(nullptr);
  // Lookback 2 moves the position from 40 to -40, which wraps to 160, slot 4, holding vector 5. 4
  // is the furthest useful value: 5 would go all the way round to vector 7 again.
  for (int32_t lookback : {0, 1, 2, 3, 4}) {
    StackerView view;
    stacker_view_init(&view, in, data, state, lookback);
    EXPECT_EQ(view.stacker_cb.empty, 0);
    int16_t dst[40];
    stacker_view_copy(&view, 0, dst);
    EXPECT_EQ(dst[0], (7 - lookback) * 100) << lookback;
    EXPECT_EQ(dst[39], (7 - lookback) * 100 + 39) << lookback;
  }
  EXPECT_EQ(cb->read_index, 40);  // the state's own ring is untouched
}

// Patches: 40 channels as 2 x 4 patches of 2 frames x 10 channels (strides
// equal to the patch: no overlap) over a window of 4 frames.
TEST_F(FrontendToNNInputTest, PatchCopiesPlaceEveryRowOfEveryPatch) {
  const FrontendToNNInputConfig c = input_config(2, 1, 1);
  FrontendToNNInputData* in = input(&c, NNInputPatchShape{2, 10, 2, 10});
  ASSERT_NE(in, nullptr);
  ASSERT_NE(in->patch, nullptr);
  const FrontendToNNInputTwoDPatch& p = *in->patch;
  EXPECT_EQ(p.num_input_patch_y, 2);
  EXPECT_EQ(p.num_input_patch_x, 4);
  EXPECT_EQ(p.input_patch_stride, 24);  // 20 -> 20 (multiple of 4) -> 24 (multiple of 8)
  EXPECT_EQ(p.input_patch_row_stride, 96);
  EXPECT_EQ(p.reserved, 0);
  // 160 features plus 4 padding elements in each of the 8 slots.
  EXPECT_EQ(stacker_view_copy_size(in, 40), 192);

  FrontendParams params{16000};
  // The same contexts as the input, so the view's left offset is 0 and the window starts at the
  // read position.
  FrontendData* data = frontend_data_alloc(&config_, &params, 2, 1, nullptr, &arena_);
  FrontendState* state = frontend_state_alloc(0, data, nullptr, &arena_);
  ASSERT_NE(state, nullptr);
  // Four distinct vectors in the ring, starting at slot 1 (so the window wraps).
  CircularBuffer<int16_t>* cb = &state->stacker_cb;
  // Committing and then skipping one unfilled vector moves both ring positions on by a slot and
  // leaves nothing unread.
  circular_buffer_commit_write(cb, 40);
  circular_buffer_skip(cb, 40);
  for (int16_t f = 0; f < 4; ++f) {
    int16_t* slot = circular_buffer_write_pointer(cb);
    for (int ch = 0; ch < 40; ++ch) slot[ch] = static_cast<int16_t>(1000 * f + ch);
    circular_buffer_commit_write(cb, 40);
  }
  StackerView view;
  stacker_view_init(&view, in, data, state, 0);
  // The features written above are never negative, so -1 marks elements the copy did not touch.
  std::vector<int16_t> dst(192, -1);
  stacker_view_copy(&view, 0, dst.data());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int16_t* patch = dst.data() + y * 96 + x * 24;
      for (int j = 0; j < 2; ++j) {
        for (int k = 0; k < 10; ++k) {
          // For y = 1, x = 2, j = 1, k = 3 the value is 3023: frame 3, channel 23, found at
          // dst[157].
          ASSERT_EQ(patch[j * 10 + k], 1000 * (2 * y + j) + 10 * x + k) << y << x << j << k;
        }
      }
      for (int k = 20; k < 24; ++k) ASSERT_EQ(patch[k], -1);  // padding of the slot untouched
    }
  }
}

TEST_F(FrontendToNNInputTest, PatchShapesThatBecomeColumnsOrCopyNothing) {
  const FrontendToNNInputConfig c = input_config(2, 1, 1);  // 4 frames
  // As tall as the window, sliding by 1 channel: one-channel columns 4 x 1.
  FrontendToNNInputData* columns = input(&c, NNInputPatchShape{4, 8, 4, 1});
  ASSERT_NE(columns, nullptr);
  EXPECT_EQ(columns->patch->patch_rows, 4);
  EXPECT_EQ(columns->patch->patch_cols, 1);
  EXPECT_EQ(columns->patch->num_input_patch_y, 1);
  EXPECT_EQ(columns->patch->num_input_patch_x, 40);
  EXPECT_EQ(columns->patch->input_patch_stride, 8);  // 4 -> 4 -> 8
  // Overlapping patches shorter than the window: zero counts, nothing copied.
  FrontendToNNInputData* overlapping = input(&c, NNInputPatchShape{2, 10, 1, 10});
  ASSERT_NE(overlapping, nullptr);
  EXPECT_EQ(overlapping->patch->num_input_patch_x, 0);
  EXPECT_EQ(stacker_view_copy_size(overlapping, 40), 0);
  // No patch rows: no patch record.
  EXPECT_EQ(input(&c, NNInputPatchShape{0, 10, 0, 10})->patch, nullptr);

  // In order: 40 is not divisible by 3; width 0; width 0 at full window height, where the equal
  // stride of 0 prevents the switch to columns; 300 exceeds 255; -2 is below 0.
  struct Refused {
    NNInputPatchShape shape;
  } refused[] = {{{2, 3, 2, 3}}, {{2, 0, 2, 0}}, {{4, 0, 4, 0}}, {{2, 300, 2, 300}}, {{-2, 10, 2, 10}}};
  for (const Refused& r : refused) {
    // A new capture for each shape, so a message logged for an earlier one cannot satisfy the
    // search.
    android_log::ScopedCapture capture;
    EXPECT_EQ(input(&c, r.shape), nullptr) << r.shape.patch_rows << "x" << r.shape.patch_cols;
    EXPECT_NE(capture.text().find("cannot be laid out over 40 channels"), std::string::npos);
  }
}

}  // namespace
}  // namespace voxlet
