// Creation of network data and state: the derived geometry, the buffers, and
// every refusal with its message.
#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "voxlet/base/arena.h"
#include "voxlet/frontend/frontend_to_nn_input.h"
#include "voxlet/nn/neural_net.h"
#include "voxlet/nn/testing/network_builder.h"

namespace voxlet {
namespace {

using testing::NetworkBuilder;

// Builds small networks with NetworkBuilder and passes their configuration to
// neural_net_data_alloc, then, in the state tests, the resulting data to neural_net_state_alloc.
// Accepted networks are checked field by field; refused ones must give null and log exactly the
// expected text, caught by a ScopedCapture opened just before the call. Data has to exist before
// state, and the builder must outlive both, because the data points at the builder's weight and
// bias arrays. The last test goes further and evaluates a network before and after a round trip
// through the struct writer and reader.
class ArenaHolder {
 public:
  ArenaHolder() { arena_init_heap(&arena_); }
  // Ends the life of everything a test allocated through get(), so data and state pointers must
  // not be used once the holder leaves its scope.
  ~ArenaHolder() { arena_release(&arena_); }
  Arena* get() { return &arena_; }

 private:
  Arena arena_;
};

// Creation looks at the sizes and strides of the weights, so their values don't matter in tests
// that never evaluate the network.
std::vector<int8_t> zeros(size_t n) { return std::vector<int8_t>(n, 0); }

// A plain two-layer network: 6 -> 3 -> 2.
void small_network(NetworkBuilder* b) {
  // Each of the 3 units has one weight row; 6 inputs are padded to a pitch of 8, which makes 3 * 8
  // = 24 bytes.
  b->layer(6, 3).weights(zeros(3 * 8), 8).biases({1, 2, 3});
  b->layer(3, 2).weights(zeros(2 * 8), 8);
}

// --- data ---

TEST(NeuralNetDataTest, CopiesTheConfigurationAndIndexesLayers) {
  // Passes its own NeuralNetData as the target, while most tests here pass null and let the arena
  // supply one.
  NetworkBuilder b;
  small_network(&b);
  b.output_function(3);
  NeuralNetConfig* config = b.config();
  // The values set here differ from the zeros the builder starts with, so a field that was not
  // copied would show. They can be set after config() because a later config() call rewrites only
  // the layer count and the layer pointer.
  config->weight_type = 7;
  config->bias_type = 9;
  config->flags = 0x1234;
  config->model_output_scale = 2.5f;
  ArenaHolder arena;
  NeuralNetData target;
  NeuralNetData* data = neural_net_data_alloc(1, config, &target, arena.get());
  ASSERT_EQ(data, &target);
  EXPECT_EQ(data->num_layers, 2);
  EXPECT_EQ(data->weight_type, 7);
  EXPECT_EQ(data->bias_type, 9);
  EXPECT_EQ(data->flags, 0x1234);
  // The builder zeroes the whole configuration and this test sets no model type, so 0 is the
  // native type being created.
  EXPECT_EQ(data->model_type, 0);
  EXPECT_EQ(data->reserved, 0);
  EXPECT_EQ(data->model_output_scale, 2.5f);
  EXPECT_EQ(data->output_function, 3);
  EXPECT_EQ(data->tflite_model_wrapper, nullptr);
  for (int i = 0; i < 2; ++i) {
    const LayerData& l = data->layers[i];
    const LayerConfig& c = config->layers[i];
    EXPECT_EQ(l.index, i);
    // Compares addresses, not contents: the data shares the weight and bias arrays with the
    // configuration, so whoever owns them must keep them alive as long as the data.
    EXPECT_EQ(l.weights, c.weights);
    EXPECT_EQ(l.biases, c.biases);
    EXPECT_EQ(l.input_dimension, c.input_dimension);
    EXPECT_EQ(l.output_dimension, c.output_dimension);
    EXPECT_EQ(l.weights_stride, c.weights_stride);
  }
}

// Each case builds one layer and lists the full derived patch record, so fields that should stay 0
// are checked as strictly as the computed ones.
TEST(NeuralNetDataTest, PatchGeometryDerivation) {
  struct Case {
    const char* name;
    std::function<void(NetworkBuilder*)> build;
    TwoDPatchData expected;
  };
  // Fields: rows, cols, stride_rows, stride_cols, depth, size, num_patches,
  // stride_patches, input_rows, padding_type, padding, row_steps.
  const Case cases[] = {
      {"depth from the input: 24 / 6 = 4 patches, 8 / 4 = 2 units",
       [](NetworkBuilder* b) {
         // Locally connected units don't share weights, so there are 8 rows, one per output, each
         // holding 6 values padded to 8.
         b->layer(24, 8).filter(kFilterLocallyConnected).patch(2, 3, 2, 3).weights(zeros(8 * 8), 8);
       },
       {2, 3, 2, 3, 2, 6, 4, 0, 0, 0, 0, 0}},
      {"configured depth: 12 / 3 = 4 patches",
       [](NetworkBuilder* b) {
         // Convolution shares its rows between patches: 3 filters need 3 rows of 4 * 4 = 16
         // weights, although the layer has 12 outputs.
         b->layer(64, 12)
             .filter(kFilterConvolution)
             .patch(4, 4, 4, 4, 3)
             .weights(zeros(3 * 16), 16);
       },
       {4, 4, 4, 4, 3, 16, 4, 0, 0, 0, 0, 0}},
      {"image convolution, SAME: ceil(9 / 2) rows, padding (3 - 0 - 1) / 2",
       [](NetworkBuilder* b) {
         // The input is 2 columns * 9 rows * depth 2 = 36 values. For an image, num_patches holds
         // the filter count, 48 / 16 = 3, and row_steps the 5 output rows, which gives 5 * 3 = 15
         // outputs. A row of 3 * 2 * 2 = 12 weights is padded to 16.
         b->layer(2 * 9 * 2, 5 * 3)
             .filter(kFilterConvolution)
             .patch(3, 2, 2, 1, 2, 9, kPaddingSame)
             .weights(zeros(3 * 16), 16);
       },
       {3, 2, 2, 1, 2, 6, 3, 0, 9, 1, 1, 5}},
      {"image convolution, VALID: (9 - 3) / 2 + 1 rows; filters = weights_size / weights_stride",
       [](NetworkBuilder* b) {
         // Without padding the 3-row patch starts at rows 0, 2, 4 and 6, so there are 4 steps.
         // With 32 / 16 = 2 filters that makes the 8 outputs.
         b->layer(2 * 9 * 2, 4 * 2)
             .filter(kFilterConvolution)
             .patch(3, 2, 2, 1, 2, 9, kPaddingValid)
             .weights(zeros(2 * 16), 16);
       },
       {3, 2, 2, 1, 2, 6, 2, 0, 9, 0, 0, 4}},
      {"streaming convolution takes the stacker step (layer 0)",
       [](NetworkBuilder* b) {
         // Depth 2 splits the 10 outputs into 5 patches of 8 inputs. The expected stride_patches
         // of 1 is the stacker step that the loop below passes as first argument.
         b->layer(5 * 8, 5 * 2)
             .filter(kFilterStreamingConvolution)
             .patch(1, 8, 1, 8, 2)
             .weights(zeros(2 * 8), 8);
       },
       {1, 8, 1, 8, 2, 8, 5, 1, 0, 0, 0, 0}},
      {"strided element-wise keeps only the shape",
       [](NetworkBuilder* b) {
         // The depth 5 and input_rows 6 given here must come out as 0. For this filter the stride
         // argument of weights() is the number of taps, so 4 units * 3 taps use all 12 weights.
         b->layer(12, 4)
             .filter(kFilterStridedElementwise)
             .patch(1, 2, 3, 4, 5, 6)
             .weights(zeros(12), 3);
       },
       {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"fully connected ignores patch_info",
       [](NetworkBuilder* b) { b->layer(4, 1).patch(1, 2, 3, 4, 5, 6).weights(zeros(8), 8); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkBuilder b;
    c.build(&b);
    ArenaHolder arena;
    // A null target makes the call provide the NeuralNetData itself, so success is tested as a
    // non-null result.
    NeuralNetData* data = neural_net_data_alloc(1, b.config(), nullptr, arena.get());
    ASSERT_NE(data, nullptr);
    const TwoDPatchData& p = data->layers[0].patch_info;
    const TwoDPatchData& e = c.expected;
    EXPECT_EQ(p.patch_rows, e.patch_rows);
    EXPECT_EQ(p.patch_cols, e.patch_cols);
    EXPECT_EQ(p.stride_rows, e.stride_rows);
    EXPECT_EQ(p.stride_cols, e.stride_cols);
    EXPECT_EQ(p.patch_node_depth, e.patch_node_depth);
    EXPECT_EQ(p.patch_size, e.patch_size);
    EXPECT_EQ(p.num_patches, e.num_patches);
    EXPECT_EQ(p.stride_patches, e.stride_patches);
    EXPECT_EQ(p.input_rows, e.input_rows);
    EXPECT_EQ(p.padding_type, e.padding_type);
    EXPECT_EQ(p.padding, e.padding);
    EXPECT_EQ(p.row_steps, e.row_steps);
  }
}

// Pooling has neither weights nor a weights_stride, so a filter count can't come from dividing the
// two; num_patches is fixed at 1 instead.
TEST(NeuralNetDataTest, MaxPoolingOverAnImageHasOnePatch) {
  NetworkBuilder b;
  b.layer(8, 16).weights(zeros(16 * 8), 8);
  // The 16 inputs are 4 rows * 2 columns * depth 2. A 2-row patch moving one row at a time gives
  // (4 - 2) / 1 + 1 = 3 steps, and 3 * depth 2 = 6 outputs.
  b.layer(16, 6).filter(kFilterMaxPool).patch(2, 2, 1, 1, 2, 4).no_weights(0, 0);
  ArenaHolder arena;
  NeuralNetData* data = neural_net_data_alloc(1, b.config(), nullptr, arena.get());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->layers[1].patch_info.num_patches, 1);
  EXPECT_EQ(data->layers[1].patch_info.row_steps, 3);
}

TEST(NeuralNetDataTest, ModelTypesOtherThanNativeAreRefused) {
  struct Case {
    uint8_t model_type;
    int32_t layers;
    std::string message;
  };
  // Types 1, 3 and 255 are refused by type alone. Type 2 must have exactly two layers, so it is
  // tried with one too many and one too few; its check message prints both compared values.
  const Case cases[] = {
      {1, 2, "QAX support is disabled.\n"},
      {3, 2, "Invalid model type:3\n"},
      {255, 2, "Invalid model type:255\n"},
      {2, 3,
       "voxlet/nn/structs_alloc:268 CHECK_UINT_EQ(config->num_layers, 2)\n"
       "config->num_layers=3\n2=2\n"},
      {2, 1,
       "voxlet/nn/structs_alloc:268 CHECK_UINT_EQ(config->num_layers, 2)\n"
       "config->num_layers=1\n2=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    NetworkBuilder b;
    for (int32_t i = 0; i < c.layers; ++i) b.layer(4, 4).weights(zeros(32), 8);
    b.model_type(c.model_type).output_function(4);
    ArenaHolder arena;
    NeuralNetData target;
    android_log::ScopedCapture capture;
    EXPECT_EQ(neural_net_data_alloc(1, b.config(), &target, arena.get()), nullptr);
    EXPECT_EQ(capture.text(), c.message);
    // The output function has already been copied when the model type is refused, so a caller's
    // target is partly filled even though the call returned null.
    EXPECT_EQ(target.output_function, 4);
  }
}

// The builder leaves external_model null. Two layers are used so that the layer count check passes
// and the refusal comes from the TensorFlow Lite part.
TEST(NeuralNetDataTest, TfliteNetworkWithoutAModelIsRefused) {
  NetworkBuilder b;
  b.layer(4, 4).weights(zeros(32), 8);
  b.layer(4, 2).weights(zeros(16), 8);
  b.model_type(kModelTypeTflite);
  ArenaHolder arena;
  android_log::ScopedCapture capture;
  EXPECT_EQ(neural_net_data_alloc(1, b.config(), nullptr, arena.get()), nullptr);
  const std::string text = capture.text();
  // The wording depends on whether TensorFlow Lite is built in, so in general only the presence of
  // a message is required; the exact text is checked only where the library is unavailable.
  EXPECT_FALSE(text.empty());
#if defined(VOXLET_NN_TFLITE_UNAVAILABLE)
  EXPECT_EQ(text, "TensorFlow Lite networks are not available in this build.\n");
#endif
}

TEST(NeuralNetDataTest, DelayNeedsAStackerStepOfOne) {
  NetworkBuilder b;
  b.layer(2, 2).weights(zeros(16), 8);
  b.layer(6, 2).weights(zeros(16), 8).delay(1);
  ArenaHolder arena;
  {
    android_log::ScopedCapture capture;
    // Stacker step 2 with a delay on layer 1 is refused; the same configuration and arena then
    // succeed with step 1, which shows that the step alone was the cause.
    EXPECT_EQ(neural_net_data_alloc(2, b.config(), nullptr, arena.get()), nullptr);
    EXPECT_EQ(capture.text(),
              "Layer 1 requires a delay_before_output, but this is only supported with "
              "stacker_step of 1\n");
  }
  EXPECT_NE(neural_net_data_alloc(1, b.config(), nullptr, arena.get()), nullptr);
}

// Models that would make a kernel leave its arrays, each refused with one
// line naming the layer.
TEST(NeuralNetDataTest, RefusesLayersWhoseKernelsWouldLeaveTheirArrays) {
  struct Case {
    const char* name;
    std::function<void(NetworkBuilder*)> build;
    std::string message;
  };
  // The needed size in each message comes from the kernel's access pattern, including padding, so
  // it can exceed the plain product of the dimensions.
  const Case cases[] = {
      {"one weight row for two units",
       [](NetworkBuilder* b) { b->layer(8, 2).weights(zeros(8), 8); },
       "Layer 0 weights hold 8 bytes, but its kernel reads 16\n"},
      {"a later layer reads whole groups of 8",
       [](NetworkBuilder* b) {
         b->layer(4, 4).weights(zeros(32), 8);
         // Rows are 4 bytes apart but are read 8 at a time: the second row starts at 4 and ends at
         // 12, past the 8 bytes given.
         b->layer(4, 2).weights(zeros(4 + 4), 4);
       },
       "Layer 1 weights hold 8 bytes, but its kernel reads 12\n"},
      {"no weights at all", [](NetworkBuilder* b) { b->layer(3, 1).no_weights(3, 3); },
       "Layer 0 weights hold 0 bytes, but its kernel reads 3\n"},
      {"wider weight elements are readable as bytes",
       [](NetworkBuilder* b) { b->layer(8, 5).weights(zeros(8), 32).bytes_per_weight(4); },
       "Layer 0 weights hold 32 bytes, but its kernel reads 40\n"},
      {"nine biases read from a padded array of one",
       [](NetworkBuilder* b) { b->layer(1, 9).weights(zeros(72), 8).biases({1}); },
       "Layer 0 biases hold 32 bytes, but its kernel reads 36\n"},
      {"strided taps beyond the weights",
       [](NetworkBuilder* b) {
         // 4 units * 4 taps need 16 weights, twice the number supplied. The input of 16 is large
         // enough, so only the weights fail.
         b->layer(16, 4).filter(kFilterStridedElementwise).weights(zeros(8), 4);
       },
       "Layer 0 weights hold 8 bytes, but its kernel reads 16\n"},
      {"strided taps beyond the input",
       [](NetworkBuilder* b) {
         // The reverse of the case before: 16 weights are enough, but 4 units * 4 taps also read
         // 16 inputs and the layer has 8.
         b->layer(8, 4).filter(kFilterStridedElementwise).weights(zeros(16), 4);
       },
       "Layer 0 reads 16 input values, but its input holds 8\n"},
      {"overlapping first-layer patches beyond the input",
       [](NetworkBuilder* b) {
         // Overlapping patches are laid out by padded columns: one row is padded to 8, and a
         // column stride of 7 puts the second patch at 56. Its 8 values end at 64.
         b->layer(16, 2).filter(kFilterLocallyConnected).patch(1, 8, 1, 7).weights(zeros(16), 8);
       },
       "Layer 0 reads 64 input values, but its input holds 16\n"},
      {"later-layer patches 16 apart beyond the window",
       [](NetworkBuilder* b) {
         b->layer(4, 4).weights(zeros(32), 8);
         // The window of 10 values is padded to 16. The second patch starts at 16 and its 6 values
         // are read as a group of 8, so the reads end at 24.
         b->layer(10, 4)
             .filter(kFilterLocallyConnected)
             .patch(2, 3, 2, 3, 2)
             .weights(zeros(4 * 8), 8);
       },
       "Layer 1 reads 24 input values, but its input holds 16\n"},
      {"image rows times filters beyond output_dimension",
       [](NetworkBuilder* b) {
         // 16 / 8 = 2 filters over 4 image rows write 8 values, more than the 6 declared outputs.
         b->layer(4, 6).filter(kFilterConvolution).patch(1, 1, 1, 1, 1, 4).weights(zeros(16), 8);
       },
       "Layer 0 writes 8 output values, but its output_dimension is 6\n"},
      {"image larger than the input",
       [](NetworkBuilder* b) {
         // 6 rows * 2 columns * depth 1 need 12 inputs. One filter writes exactly the 6 declared
         // outputs, so the input is the only thing wrong.
         b->layer(8, 6).filter(kFilterConvolution).patch(1, 2, 1, 1, 1, 6).weights(zeros(8), 8);
       },
       "Layer 0 reads 12 input values, but its input holds 8\n"},
      {"pooling beyond the window",
       [](NetworkBuilder* b) {
         b->layer(4, 4).weights(zeros(32), 8);
         // The input of 8 in the message is the declared window of 4 after padding.
         b->layer(4, 8).filter(kFilterMaxPool).patch(1, 3, 1, 1, 2).no_weights(0, 0);
       },
       "Layer 1 reads 12 input values, but its input holds 8\n"},
      {"unknown filter type",
       [](NetworkBuilder* b) { b->layer(4, 4).filter(6).weights(zeros(32), 8); },
       "Layer 0 has an unknown filter type 6\n"},
      {"pooling as the first layer",
       [](NetworkBuilder* b) {
         b->layer(8, 4).filter(kFilterMaxPool).patch(1, 2, 1, 2, 2).no_weights(0, 0);
       },
       "Layer 0 is a max pooling layer, which cannot read the network input\n"},
      {"streaming convolution after the first layer",
       [](NetworkBuilder* b) {
         b->layer(8, 8).weights(zeros(64), 8);
         b->layer(8, 4)
             .filter(kFilterStreamingConvolution)
             .patch(1, 4, 1, 4, 2)
             .weights(zeros(16), 8);
       },
       "Layer 1 is a streaming convolution, which is only supported as layer 0\n"},
      {"negative dimension", [](NetworkBuilder* b) { b->layer(-1, 4).weights(zeros(32), 8); },
       "Layer 0 has a dimension out of range: input_dimension -1, output_dimension 4, "
       "weights_stride 8\n"},
      {"dimension beyond the engine's limit",
       [](NetworkBuilder* b) { b->layer(8, 1 << 25).weights(zeros(8), 8); },
       "Layer 0 has a dimension out of range: input_dimension 8, output_dimension 33554432, "
       "weights_stride 8\n"},
      {"negative patch depth",
       [](NetworkBuilder* b) {
         b->layer(8, 4).filter(kFilterConvolution).patch(2, 2, 2, 2, -2).weights(zeros(8), 8);
       },
       "Layer 0 has an invalid patch geometry: negative patch_node_depth\n"},
      {"too many patches",
       [](NetworkBuilder* b) {
         // 70000 passes the dimension check, so this case reaches the separate bound on
         // num_patches: 70000 outputs at depth 1 are 70000 patches.
         b->layer(8, 70000).filter(kFilterConvolution).patch(1, 1, 1, 1, 1).weights(zeros(8), 8);
       },
       "Layer 0 has an invalid patch geometry: num_patches out of range\n"},
      {"no layers", [](NetworkBuilder*) {}, "Invalid number of network layers: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkBuilder b;
    c.build(&b);
    ArenaHolder arena;
    android_log::ScopedCapture capture;
    EXPECT_EQ(neural_net_data_alloc(1, b.config(), nullptr, arena.get()), nullptr);
    // The whole captured text is compared, so a second message after the first refusal would fail
    // the case too.
    EXPECT_EQ(capture.text(), c.message);
  }
}

TEST(NeuralNetDataTest, StreamingConvolutionNeedsAStackerStepThatFitsItsStride) {
  NetworkBuilder b;
  b.layer(5 * 8, 5 * 2)
      .filter(kFilterStreamingConvolution)
      .patch(1, 8, 1, 8, 2)
      .weights(zeros(16), 8);
  ArenaHolder arena;
  {
    android_log::ScopedCapture capture;
    // A negative step is refused because the step becomes the stride between patches; 0 is still
    // valid, as the second call shows.
    EXPECT_EQ(neural_net_data_alloc(-1, b.config(), nullptr, arena.get()), nullptr);
    EXPECT_EQ(
        capture.text(),
        "Layer 0 is a streaming convolution, which needs a stacker_step of 0 to 65535, not -1\n");
  }
  // Stacker step 0 (the endpointer's) gives a stride of 0: nothing is computed.
  NeuralNetData* data = neural_net_data_alloc(0, b.config(), nullptr, arena.get());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->layers[0].patch_info.stride_patches, 0);
}

// --- state ---

TEST(NeuralNetStateTest, WindowsScratchAndDelays) {
  // 40 -> conv over an image (layer 0) -> 12 -> pooled image (layer 2) -> 5.
  NetworkBuilder b;
  // The image has 5 rows * 2 columns * depth 4 = 40 values, and 3 output rows * 4 filters fill the
  // 12 outputs. Weight rows are 20 apart although a patch holds 16 values, which makes the row
  // pitch visible in the scratch size below.
  b.layer(2 * 5 * 4, 12)
      .filter(kFilterConvolution)
      .patch(2, 2, 2, 1, 4, 5, kPaddingSame)
      .weights(zeros(4 * 20), 20);  // 4 filters, ceil(5 / 2) = 3 rows
  b.layer(12, 12).weights(zeros(12 * 16), 16);
  b.layer(12, 6).filter(kFilterMaxPool).patch(2, 2, 2, 1, 3, 2).no_weights(0, 0);
  b.layer(6, 5).weights(zeros(5 * 8), 8);
  ArenaHolder arena;
  NeuralNetData* data = neural_net_data_alloc(1, b.config(), nullptr, arena.get());
  ASSERT_NE(data, nullptr);
  NeuralNetState* state = neural_net_state_alloc(nullptr, data, arena.get());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->num_layers, 4);
  // Layer 0 reads the caller's input and needs no window, so a network of 4 layers has 3 windows.
  EXPECT_EQ(state->num_outputs, 5);
  // Windows of layers 1..3: 12, 12 and 6 values, each padded to 8.
  EXPECT_EQ(state->activations_buffer_size, 16 + 16 + 8);
  // Entry i is the input window of layer i + 1. The windows lie one after another in a single
  // buffer, at offsets that are the sums of the padded sizes before them.
  EXPECT_EQ(state->activations[0], state->activations_buffer);
  EXPECT_EQ(state->activations[1], state->activations_buffer + 16);
  EXPECT_EQ(state->activations[2], state->activations_buffer + 32);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(state->activations_buffer) % 8, 0u);
  // Scratch: max(2 * 20, 20 + 4 * 4, 2 * 3) rounded to 8.
  EXPECT_EQ(state->scratch_size, 40);
  EXPECT_EQ(state->padded_input_patch_stride, 0);  // an image input
  for (int i = 0; i < 4; ++i) {
    // Each later layer gets its full window from one run of the layer before it and starts at -1,
    // while layer 0 starts at 0. The running counts begin as a copy of these values.
    EXPECT_EQ(state->initial_delays[i], i == 0 ? 0 : -1);
    EXPECT_EQ(state->delay_counts[i], state->initial_delays[i]);
  }
}

TEST(NeuralNetStateTest, PaddedInputPatchStride) {
  struct Case {
    uint8_t rows, cols, stride_rows, stride_cols;
    int16_t expected;
  };
  // Without column overlap the stride covers a whole patch: 9 goes to 12 and then to 16. With
  // overlap it covers only the columns the patch advances by, each padded on its own, so 8 rows
  // and a column stride of 2 give 8 * 2 = 16.
  const Case cases[] = {
      {3, 3, 3, 3, 16},  // round8(round4(9))
      {2, 2, 2, 2, 8},   // round8(round4(4))
      {5, 4, 5, 1, 8},   // overlapping columns: round8(round4(5)) * 1
      {8, 3, 8, 2, 16},  // round8(round4(8)) * 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const int32_t size = c.rows * c.cols;
    NetworkBuilder b;
    // The input is exactly one patch and there is one output, so every case has a single patch and
    // only its shape affects the stride.
    b.layer(size, 1)
        .filter(kFilterLocallyConnected)
        .patch(c.rows, c.cols, c.stride_rows, c.stride_cols)
        .weights(zeros(static_cast<size_t>(size)), size);
    ArenaHolder arena;
    NeuralNetData* data = neural_net_data_alloc(1, b.config(), nullptr, arena.get());
    ASSERT_NE(data, nullptr);
    NeuralNetState* state = neural_net_state_alloc(nullptr, data, arena.get());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->padded_input_patch_stride, c.expected);
  }
}

TEST(NeuralNetStateTest, RefusesLayersThatDoNotFitTogether) {
  FrontendToNNInputData context{};
  // One frame on each side plus the current one make a stacked window of 3 frames. This is the
  // limit for the first layer's delay: 4 is refused in this test and 3 accepted in the next.
  context.stacked_frame_left_context = 1;
  context.stacked_frame_right_context = 1;
  struct Case {
    const char* name;
    std::function<void(NetworkBuilder*)> build;
    std::string message;
  };
  const Case cases[] = {
      {"more outputs than the next layer reads",
       [](NetworkBuilder* b) {
         b->layer(2, 2).weights(zeros(16), 8);
         b->layer(4, 4).weights(zeros(32), 8);
         // The layer before writes 4 values at a time, which can't fit in a window of 3.
         b->layer(3, 1).weights(zeros(8), 8);
       },
       "Layer index 1 has an output dimension 4, which is greater than the input dimension 3 "
       "of the subsequent layer\n"},
      {"input dimension not a multiple",
       [](NetworkBuilder* b) {
         b->layer(2, 2).weights(zeros(16), 8);
         b->layer(4, 3).weights(zeros(24), 8);
         // A window is filled by whole outputs of the previous layer, and 7 is not a multiple of
         // 3.
         b->layer(7, 1).weights(zeros(8), 8);
       },
       "Layer index 1's output dimension (3) is not a divisor of the subsequent layer's input "
       "dimension (7)\n"},
      {"first-layer delay beyond the stacked window",
       [](NetworkBuilder* b) { b->layer(2, 2).weights(zeros(16), 8).delay(4); },
       "Invalid initial delay generated - invalid stacker config?\n"},
      {"delay longer than the window",
       [](NetworkBuilder* b) {
         b->layer(2, 2).weights(zeros(16), 8);
         // Three delayed runs of layer 0 write 3 * 2 = 6 values before this layer first runs, but
         // its window holds 4.
         b->layer(4, 1).weights(zeros(8), 8).delay(3);
       },
       "Layer index 1's input window of 4 values cannot hold the 6 values that layer 0 writes "
       "into it before it runs\n"},
      {"partial window shorter than its delay",
       [](NetworkBuilder* b) {
         b->layer(2, 2).weights(zeros(16), 8);
         // A window of 5 is not a multiple of the 2 values written per run, yet with partial input
         // the delay is what refuses it: 3 * 2 = 6 is more than 5.
         b->layer(5, 1).weights(zeros(8), 8).delay(3).partial();
       },
       "Layer index 1's input window of 5 values cannot hold the 6 values that layer 0 writes "
       "into it before it runs\n"},
      {"scratch smaller than the gathered patch",
       [](NetworkBuilder* b) {
         // bytes_per_weight 3 reads every row at offset 0; weights_stride 1
         // makes the scratch 1 + 4 * 1 rounded to 8, for a 16-value patch.
         b->layer(16, 16).weights(zeros(16 * 16), 16);
         b->layer(16, 2)
             .filter(kFilterConvolution)
             .patch(2, 2, 1, 1, 4, 2)
             .weights(zeros(1), 1)
             .bytes_per_weight(3);
       },
       "Layer 1 needs 16 bytes of scratch, but the network has 8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkBuilder b;
    c.build(&b);
    ArenaHolder arena;
    NeuralNetData* data = neural_net_data_alloc(1, b.config(), nullptr, arena.get());
    // Data creation must accept every case, since these faults only show when layers are compared
    // with each other, with the frontend context or with the shared scratch.
    ASSERT_NE(data, nullptr);
    // Opened after the data is created, so only messages from the state allocation are compared.
    android_log::ScopedCapture capture;
    EXPECT_EQ(neural_net_state_alloc(&context, data, arena.get()), nullptr);
    EXPECT_EQ(capture.text(), c.message);
  }
}

TEST(NeuralNetStateTest, DelayEqualToTheContextIsAccepted) {
  FrontendToNNInputData context{};
  context.stacked_frame_left_context = 1;
  context.stacked_frame_right_context = 1;
  NetworkBuilder b;
  b.layer(2, 2).weights(zeros(16), 8).delay(3);
  ArenaHolder arena;
  NeuralNetData* data = neural_net_data_alloc(1, b.config(), nullptr, arena.get());
  ASSERT_NE(data, nullptr);
  NeuralNetState* state = neural_net_state_alloc(&context, data, arena.get());
  ASSERT_NE(state, nullptr);
  // The delay of 3 uses up the whole stacked window, 3 - 3 = 0, so this is the largest delay that
  // doesn't make the initial value negative.
  EXPECT_EQ(state->initial_delays[0], 0);
}

// --- through the codec ---

TEST(NeuralNetDataTest, DecodedConfigurationEvaluatesLikeTheRecord) {
  NetworkBuilder b;
  std::vector<int8_t> w0(4 * 8), w1(3 * 8);
  // Gives a fixed pattern from -11 to 11. The subtraction is unsigned and wraps for small
  // remainders, but the cast to int8_t brings back the negative value: for i = 0 the result is
  // -11.
  for (size_t i = 0; i < w0.size(); ++i) w0[i] = static_cast<int8_t>(i * 7 % 23 - 11);
  for (size_t i = 0; i < w1.size(); ++i) w1[i] = static_cast<int8_t>(i * 5 % 17 - 8);
  // Uses a scale, biases and an activation other than the builder's defaults, so losing one of
  // these fields in the codec can change the scores.
  b.layer(5, 4).weights(w0, 8).biases({3, -5, 7, 100}).scale(4).activation(0);
  b.layer(4, 3).weights(w1, 8).biases({-1, 0, 1});
  b.output_function(kOutputFixedSoftmax);
  ArenaHolder arena;
  // The decoded records live in the arena and their arrays in a block kept by the builder, so both
  // must stay alive until the evaluations are done.
  NeuralNetConfig* decoded = b.round_trip(arena.get());
  ASSERT_NE(decoded, nullptr);
  const int16_t x[5] = {100, -200, 300, 50, -7};
  std::vector<int32_t> scores[2];
  // config() may be called again here because no layer was added since; adding one could move the
  // layer array.
  NeuralNetConfig* configs[2] = {b.config(), decoded};
  for (int k = 0; k < 2; ++k) {
    NeuralNetData* data = neural_net_data_alloc(1, configs[k], nullptr, arena.get());
    ASSERT_NE(data, nullptr);
    // Each configuration gets its own data and state, so nothing left from the first evaluation
    // can affect the second.
    NeuralNetState* state = neural_net_state_alloc(nullptr, data, arena.get());
    ASSERT_NE(state, nullptr);
    ASSERT_NE(neural_net_evaluate(x, data, state), nullptr);
    scores[k].assign(state->last_layer_output, state->last_layer_output + 3);
  }
  EXPECT_EQ(scores[0], scores[1]);
  // Two all-zero results would also compare equal, so this makes sure the network really computed
  // something.
  EXPECT_NE(scores[0], std::vector<int32_t>(3, 0));
}

}  // namespace
}  // namespace voxlet
