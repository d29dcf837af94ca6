// Evaluation: the sliding windows and delays, the initial delays from the
// network input's contexts, the output functions, reset and the sizes.
#include "voxlet/nn/neural_net.h"

#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "voxlet/base/arena.h"
#include "voxlet/frontend/frontend_to_nn_input.h"
#include "voxlet/frontend/representative_config.h"
#include "voxlet/math/nonlinearities.h"
#include "voxlet/nn/testing/network_builder.h"

namespace voxlet {
namespace {

using testing::NetworkBuilder;

// Row i has its single 1 at byte i * pitch + i, and the rest of each pitch-wide row stays 0. The
// pitch must be at least n, or the ones would spill into later rows. identity(6, 8) fills 48 bytes
// with ones at 0, 9, 18, 27, 36 and 45.
std::vector<int8_t> identity(int32_t n, int32_t pitch) {
  std::vector<int8_t> w(static_cast<size_t>(n * pitch), 0);
  for (int32_t i = 0; i < n; ++i) w[i * pitch + i] = 1;
  return w;
}

// Releases the arena at the end of the scope, so records allocated from it must not be used after
// that.
class ArenaHolder {
 public:
  ArenaHolder() { arena_init_heap(&arena_); }
  ~ArenaHolder() { arena_release(&arena_); }
  Arena* get() { return &arena_; }

 private:
  Arena arena_;
};

// Run-time data and state come from one arena and go away together. The weights stay where the
// builder's configuration points, so the builder must outlive the Net. Only native networks fit
// here, because the destructor releases nothing held outside the arena.
class Net {
 public:
  explicit Net(NetworkBuilder* b, int32_t stacker_step = 1,
               const FrontendToNNInputData* input = nullptr) {
    arena_init_heap(&arena_);
    data_ = neural_net_data_alloc(stacker_step, b->config(), nullptr, &arena_);
    // A refused configuration leaves both pointers null. Tests therefore check ok() before
    // touching data() or state().
    if (data_ != nullptr) state_ = neural_net_state_alloc(input, data_, &arena_);
  }
  ~Net() { arena_release(&arena_); }
  bool ok() const { return data_ != nullptr && state_ != nullptr; }
  NeuralNetData* data() { return data_; }
  NeuralNetState* state() { return state_; }
  // Evaluates; the scores when this evaluation produced outputs, else empty.
  std::vector<int32_t> eval(const std::vector<int16_t>& x) {
    // x must hold neural_net_input_size(data) values, since evaluation takes a bare pointer and
    // checks no length.
    const uint16_t* out = neural_net_evaluate(x.data(), data_, state_);
    if (out == nullptr) return {};
    EXPECT_EQ(out, state_->output);
    // The scores are copied because the next evaluation overwrites them in place.
    return std::vector<int32_t>(state_->last_layer_output,
                                state_->last_layer_output + state_->num_outputs);
  }

 private:
  Arena arena_;
  NeuralNetData* data_ = nullptr;
  NeuralNetState* state_ = nullptr;
};

// Layer 0 copies its two inputs; layer 1 takes `windows` of its outputs and
// shows its window as its scores.
void window_network(NetworkBuilder* b, int32_t windows, int16_t delay, int32_t partial) {
  // Layer 0's outputs pass through an int8 clamp, so they equal the inputs only within [-128,
  // 127]. The frames used here stay far inside that range.
  b->layer(2, 2).weights(identity(2, 2), 2);
  const int32_t in = 2 * windows;
  // The weight rows are 8 bytes wide, which limits the window to 8 values, that is `windows` <= 4.
  b->layer(in, in).weights(identity(in, 8), 8).delay(delay).partial(partial);
  b->output_function(kOutputLow16Bits);
}

// The two values differ in sign, so a window shifted by one value instead of a whole frame would
// not compare equal.
std::vector<int16_t> frame(int16_t t) { return {t, static_cast<int16_t>(-t)}; }
// Frames are listed oldest first, because new outputs are written at the end of the window and
// older ones slide toward its start.
std::vector<int32_t> window(std::vector<int16_t> frames) {
  std::vector<int32_t> w;
  for (int16_t t : frames) {
    w.push_back(t);
    w.push_back(-t);
  }
  return w;
}

// With a count of -2 and a delay of 1, the first write goes to 6 - 2 * 3 = 0, the next to 2 and
// the third to 4. That third write brings the count to 1 and layer 1 runs. Afterwards the window
// slides by 2 values and each new frame lands at 4.
TEST(NeuralNetTest, WindowOfThreeOutputsSlidesByOneAfterTwoSilentEvaluations) {
  NetworkBuilder b;
  window_network(&b, 3, 1, 0);
  Net net(&b);
  ASSERT_TRUE(net.ok());
  EXPECT_EQ(net.state()->initial_delays[1], -2);
  EXPECT_TRUE(net.eval(frame(1)).empty());
  EXPECT_TRUE(net.eval(frame(2)).empty());
  for (int16_t t = 3; t <= 7; ++t) {
    EXPECT_EQ(net.eval(frame(t)),
              window({static_cast<int16_t>(t - 2), static_cast<int16_t>(t - 1), t}))
        << "evaluation " << t;
  }
  EXPECT_EQ(neural_net_frames_per_output(net.data()), 1);
}

// Here the slide would be 2 * 3 = 6 values, the full window length, so nothing is moved. The
// writes go to 0, 2 and 4 and each cycle replaces the whole window.
TEST(NeuralNetTest, DelayOfThreeGivesOutputsEveryThirdEvaluation) {
  NetworkBuilder b;
  window_network(&b, 3, 3, 0);
  Net net(&b);
  ASSERT_TRUE(net.ok());
  EXPECT_EQ(net.state()->initial_delays[1], 0);
  for (int16_t t = 1; t <= 12; ++t) {
    const std::vector<int32_t> got = net.eval(frame(t));
    if (t % 3 != 0) {
      EXPECT_TRUE(got.empty()) << "evaluation " << t;
    } else {
      EXPECT_EQ(got, window({static_cast<int16_t>(t - 2), static_cast<int16_t>(t - 1), t}))
          << "evaluation " << t;
    }
  }
  EXPECT_EQ(neural_net_frames_per_output(net.data()), 3);
}

// The count starts at 0 instead of -2, so the first frame goes straight to position 4 and the
// layer runs at once. The zeros in front come from the cleared window.
TEST(NeuralNetTest, PartialInputRunsFromTheFirstEvaluationOnAZeroWindow) {
  NetworkBuilder b;
  window_network(&b, 3, 1, 1);
  Net net(&b);
  ASSERT_TRUE(net.ok());
  EXPECT_EQ(net.eval(frame(1)), (std::vector<int32_t>{0, 0, 0, 0, 1, -1}));
  EXPECT_EQ(net.eval(frame(2)), (std::vector<int32_t>{0, 0, 1, -1, 2, -2}));
  EXPECT_EQ(net.eval(frame(3)), window({1, 2, 3}));
  EXPECT_EQ(net.eval(frame(4)), window({2, 3, 4}));
}

// Layer 1 runs at evaluations 2, 4, 6 and so on. Its first run only fills the lower half of layer
// 2's window, so the first scores appear at evaluation 4 with frames 1 to 4, and evaluation 6
// gives frames 3 to 6.
TEST(NeuralNetTest, DelaysCascadeThroughThreeLayers) {
  // Layer 1 takes two outputs of layer 0 every second evaluation; layer 2
  // takes two outputs of layer 1 and slides by one of them.
  NetworkBuilder b;
  b.layer(2, 2).weights(identity(2, 2), 2);
  b.layer(4, 4).weights(identity(4, 8), 8).delay(2);
  b.layer(8, 8).weights(identity(8, 8), 8).delay(1);
  b.output_function(kOutputLow16Bits);
  Net net(&b);
  ASSERT_TRUE(net.ok());
  EXPECT_EQ(neural_net_frames_per_output(net.data()), 2);
  std::vector<std::vector<int32_t>> outputs;
  for (int16_t t = 1; t <= 8; ++t) {
    const std::vector<int32_t> got = net.eval(frame(t));
    if (t < 4 || t % 2 != 0) {
      EXPECT_TRUE(got.empty()) << "evaluation " << t;
    } else {
      EXPECT_EQ(got, window({static_cast<int16_t>(t - 3), static_cast<int16_t>(t - 2),
                             static_cast<int16_t>(t - 1), t}))
          << "evaluation " << t;
    }
  }
}

TEST(NeuralNetTest, FirstLayerDelayWaitsForTheStackedContext) {
  // delay_before_output 2 on layer 0 with 2 + 2 context frames: initial
  // delay 2 - 5 = -3, so the first output comes with the fifth evaluation,
  // then every second one; with use_partial_input at once.
  FrontendToNNInputData input{};
  input.stacked_frame_left_context = 2;
  input.stacked_frame_right_context = 2;
  for (int32_t partial : {0, 1}) {
    NetworkBuilder b;
    b.layer(2, 2).weights(identity(2, 2), 2).delay(2).partial(partial);
    b.output_function(kOutputLow16Bits);
    Net net(&b, 1, &input);
    ASSERT_TRUE(net.ok());
    EXPECT_EQ(net.state()->initial_delays[0], partial ? 0 : -3);
    std::vector<int16_t> produced;
    for (int16_t t = 1; t <= 9; ++t) {
      // While layer 0 waits, its input is not read or stored, so only the timing of the outputs is
      // checked here.
      if (!net.eval(frame(t)).empty()) produced.push_back(t);
    }
    EXPECT_EQ(produced,
              partial ? (std::vector<int16_t>{2, 4, 6, 8}) : (std::vector<int16_t>{5, 7, 9}));
  }
}

TEST(NeuralNetTest, ResetGivesTheSequenceOfAFreshState) {
  NetworkBuilder b;
  window_network(&b, 3, 3, 0);
  Net net(&b);
  ASSERT_TRUE(net.ok());
  std::vector<std::vector<int32_t>> first, second;
  // Seven evaluations stop one write into the third cycle, leaving the count at 1. If reset did
  // not restore it, the second sequence would give its first output at evaluation 2 instead of 3.
  for (int16_t t = 1; t <= 7; ++t) first.push_back(net.eval(frame(t)));
  neural_net_state_reset(net.state());
  // Evaluation 6 left 4 here, the first value of the window of frames 4 to 6, so a zero shows that
  // reset cleared the outputs.
  EXPECT_EQ(net.state()->output[0], 0);
  for (int16_t t = 1; t <= 7; ++t) second.push_back(net.eval(frame(t)));
  EXPECT_EQ(first, second);
}

// --- output functions ---

// A one-layer network whose scores are `scores` (bias of a unit with one
// input of 0), with output_scale a.
struct ScoreNet {
  // Holds the weights and biases the network points to, so a ScoreNet must outlive the Net built
  // from it.
  NetworkBuilder b;
  explicit ScoreNet(const std::vector<int32_t>& scores, int32_t a, int32_t function) {
    const int32_t n = static_cast<int32_t>(scores.size());
    // The last layer's sums are not divided by output_scale, so the biases arrive as exact scores
    // and a affects only the output function.
    b.layer(1, n)
        .weights(std::vector<int8_t>(static_cast<size_t>(8 * n), 0), 8)
        .biases(scores)
        .scale(a);
    b.output_function(function);
  }
};

TEST(NeuralNetTest, OutputFunctionsUseTheLastLayerScaleAndQ15) {
  const std::vector<int32_t> scores = {-3000, 0, 1200, 5000, 4999};
  const int32_t a = 1000;
  using Fn = void (*)(const int32_t*, int32_t, uint32_t, uint32_t, uint16_t*, float*);
  const struct {
    int32_t function;
    Fn reference;
  } cases[] = {{kOutputFloatSoftmax, float_softmax},
               {kOutputFixedSoftmax, fixed_softmax},
               {kOutputFixedSigmoid, fixed_sigmoid}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    ScoreNet s(scores, a, c.function);
    Net net(&s.b);
    ASSERT_TRUE(net.ok());
    ASSERT_FALSE(net.eval({0}).empty());
    std::vector<uint16_t> out(scores.size());
    std::vector<float> out_float(scores.size());
    c.reference(scores.data(), 5, a, 32768, out.data(), out_float.data());
    EXPECT_EQ(std::vector<uint16_t>(net.state()->output, net.state()->output + 5), out);
    // Exact float equality is valid because both sides come from the same function with the same
    // arguments.
    EXPECT_EQ(std::vector<float>(net.state()->output_function_work,
                                 net.state()->output_function_work + 5),
              out_float);
  }
}

TEST(NeuralNetTest, ScaledInt8AndLowBitsOutputsLeaveTheFloatWorkAlone) {
  const std::vector<int32_t> scores = {-1000, -7, 7, 1000, 0, 70000};
  // Division truncates toward zero: -7 / 2 gives -3, stored as 65536 - 3 = 65533. -1000 / 2 = -500
  // clamps to -128, stored as 65408. With a = 0 only the sign counts, so -7 also gives 65408. The
  // low 16 bits of 70000 are 70000 - 65536 = 4464.
  const struct {
    int32_t function;
    int32_t a;
    std::vector<uint16_t> expected;
  } cases[] = {
      {kOutputScaledInt8, 2, {65408, 65533, 3, 127, 0, 127}},
      {kOutputScaledInt8, -2, {127, 3, 65533, 65408, 0, 65408}},
      {kOutputScaledInt8, 0, {65408, 65408, 127, 127, 0, 127}},
      {kOutputLow16Bits, 2, {64536, 65529, 7, 1000, 0, 4464}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.function << " a=" << c.a);
    ScoreNet s(scores, c.a, c.function);
    Net net(&s.b);
    ASSERT_TRUE(net.ok());
    ASSERT_FALSE(net.eval({0}).empty());
    EXPECT_EQ(std::vector<uint16_t>(net.state()->output, net.state()->output + 6), c.expected);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(net.state()->output_function_work[i], 0.0f);
  }
}

TEST(NeuralNetTest, UnknownOutputFunctionLogsAndGivesNoOutput) {
  // These values lie just outside the known range 0 to 4. Creation accepts them, and the failure
  // appears only at evaluation.
  for (int32_t function : {5, -1}) {
    ScoreNet s({1, 2}, 1, function);
    Net net(&s.b);
    ASSERT_TRUE(net.ok());
    // Capture starts after creation, so the text holds only what the evaluation logs.
    android_log::ScopedCapture capture;
    const int16_t x = 0;
    EXPECT_EQ(neural_net_evaluate(&x, net.data(), net.state()), nullptr);
    EXPECT_EQ(capture.text(), "Unknown network output function " + std::to_string(function) + "\n");
  }
}

TEST(NeuralNetTest, ZeroInputThroughAReluNetworkWithoutBiasesGivesEqualProbabilities) {
  NetworkBuilder b;
  b.layer(40, 16).weights(std::vector<int8_t>(16 * 40, 5), 40).activation(0).scale(3);
  b.layer(16, 4).weights(std::vector<int8_t>(4 * 16, -7), 16).activation(0);
  b.output_function(kOutputFixedSoftmax);
  Net net(&b);
  ASSERT_TRUE(net.ok());
  ASSERT_FALSE(net.eval(std::vector<int16_t>(40, 0)).empty());
  // All four scores are 0, so each unit gets a quarter of 32768.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(net.state()->output[i], 8192);
}

// --- sizes ---

TEST(NeuralNetTest, InputSizeAndOutputCount) {
  {
    NetworkBuilder b;
    b.layer(120, 64).weights(std::vector<int8_t>(64 * 120), 120);
    b.layer(64, 3).weights(std::vector<int8_t>(3 * 64), 64);
    Net net(&b);
    ASSERT_TRUE(net.ok());
    EXPECT_EQ(neural_net_input_size(net.data()), 120);
    EXPECT_EQ(neural_net_num_outputs(net.data()), 3);
    EXPECT_EQ(net.state()->num_outputs, 3);
  }
  {
    // 3 x 3 patches take 16 values each in the stacker's layout.
    NetworkBuilder b;
    b.layer(4 * 9, 4 * 2)
        .filter(kFilterLocallyConnected)
        .patch(3, 3, 3, 3)
        .weights(std::vector<int8_t>(8 * 9), 9);
    Net net(&b);
    ASSERT_TRUE(net.ok());
    EXPECT_EQ(net.data()->layers[0].patch_info.num_patches, 4);
    // A patch of 9 values rounds up to 12 and then to 16, so the caller supplies 64 values
    // although input_dimension is 36.
    EXPECT_EQ(neural_net_input_size(net.data()), 4 * 16);
  }
  {
    // An image input is read as it is.
    NetworkBuilder b;
    b.layer(2 * 5 * 2, 6)
        .filter(kFilterConvolution)
        .patch(3, 2, 1, 1, 2, 5)
        .weights(std::vector<int8_t>(2 * 16), 16);
    Net net(&b);
    ASSERT_TRUE(net.ok());
    // A nonzero input_rows selects input_dimension, 2 * 5 * 2 = 20, with no rounding per patch.
    EXPECT_EQ(neural_net_input_size(net.data()), 20);
  }
}

TEST(NeuralNetTest, PatchedInputSizeIsWhatTheStackerCopies) {
  // 40 channels, windows of 1 + 1 + 1 frames, cut into 3 x 8 and 3 x 5
  // patches: the network's input size equals what one stacker_view_copy
  // fills, and the patch stride equals the stacker's.
  FrontendConfig frontend = representative_frontend_config();
  // One frame on each side of the current one makes 3 frames, the height of the patches below.
  frontend.stacker_left_context = 1;
  frontend.stacker_right_context = 1;
  // 8 columns give 5 patches of 24 values, already a multiple of 8, so 120 in all. 5 columns give
  // 8 patches of 15, each padded to 16, so 128 values for the same 120 features.
  for (uint8_t cols : {8, 5}) {
    // The cast makes the trace print a number, since a uint8_t would be streamed as a character.
    SCOPED_TRACE(int{cols});
    const int32_t patches = 40 / cols;
    NetworkBuilder b;
    b.layer(3 * 40, patches * 2)
        .filter(kFilterLocallyConnected)
        .patch(3, cols, 3, cols)
        .weights(std::vector<int8_t>(static_cast<size_t>(patches * 2 * 3 * cols)), 3 * cols);
    ArenaHolder arena;
    const NNInputPatchShape shape{3, cols, 3, cols};
    FrontendToNNInputData* input =
        frontend_to_nn_input_alloc(nullptr, &frontend, &shape, nullptr, arena.get());
    ASSERT_NE(input, nullptr);
    ASSERT_NE(input->patch, nullptr);
    Net net(&b, 1, input);
    ASSERT_TRUE(net.ok());
    // Layer 0 reads as many values as the stacker copies. If the two sizes drifted apart, it would
    // read past the copied features or miss some of them.
    EXPECT_EQ(neural_net_input_size(net.data()), stacker_view_copy_size(input, 40));
    EXPECT_EQ(net.state()->padded_input_patch_stride, input->patch->input_patch_stride);
  }
}

}  // namespace
}  // namespace voxlet
