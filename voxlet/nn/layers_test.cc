// Every layer kind against a plain reference written from the layer
// definitions, on small hand-set and seeded random layers, in the three
// positions a layer can take: first (int16 input), middle (int8 in and out)
// and last (int32 scores).
//
// A "pass-through" layer (filter type 5 with one tap of weight 1, linear,
// scale 1) copies int8 values unchanged; it feeds chosen int8 inputs to a
// middle or last layer and exposes a middle layer's int8 outputs as scores.
#include "voxlet/nn/layers.h"

#include <android_log_capture.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "voxlet/base/arena.h"
#include "voxlet/nn/neural_net.h"
#include "voxlet/nn/testing/network_builder.h"

namespace voxlet {
namespace {

using testing::LayerBuilder;
using testing::NetworkBuilder;

enum class Position { kFirst, kMiddle, kLast, kOnly };

const char* position_name(Position p) {
  switch (p) {
    case Position::kFirst:
      return "first";
    case Position::kMiddle:
      return "middle";
    case Position::kLast:
      return "last";
    default:
      return "only";
  }
}

void add_pass_through(NetworkBuilder* b, int32_t n) {
  b->layer(n, n).filter(kFilterStridedElementwise).weights(std::vector<int8_t>(n, 1), 1);
}

class ArenaHolder {
 public:
  ArenaHolder() { arena_init_heap(&arena_); }
  ~ArenaHolder() { arena_release(&arena_); }
  Arena* get() { return &arena_; }

 private:
  Arena arena_;
};

// The layer under test, configured on a builder; `in` and `out` are its
// input and output dimensions.
struct LayerUnderTest {
  int32_t in;
  int32_t out;
  std::function<void(LayerBuilder)> configure;
};

// Builds [pass-through] + layer + [pass-through] for `position`, evaluates it
// `evaluations.size()` times and returns the scores after each evaluation.
// Values feeding a middle or last layer must lie in [-128, 127].
std::vector<std::vector<int32_t>> run_layer(const LayerUnderTest& t, Position position,
                                            const std::vector<std::vector<int16_t>>& evaluations,
                                            int32_t stacker_step = 1) {
  NetworkBuilder b;
  const bool first = position == Position::kFirst || position == Position::kOnly;
  const bool last = position == Position::kLast || position == Position::kOnly;
  if (!first) add_pass_through(&b, t.in);
  t.configure(b.layer(t.in, t.out));
  if (!last) add_pass_through(&b, t.out);
  b.output_function(kOutputLow16Bits);
  ArenaHolder arena;
  NeuralNetData* data = neural_net_data_alloc(stacker_step, b.config(), nullptr, arena.get());
  EXPECT_NE(data, nullptr);
  if (data == nullptr) return {};
  NeuralNetState* state = neural_net_state_alloc(nullptr, data, arena.get());
  EXPECT_NE(state, nullptr);
  if (state == nullptr) return {};
  std::vector<std::vector<int32_t>> results;
  for (const std::vector<int16_t>& input : evaluations) {
    EXPECT_EQ(static_cast<int32_t>(input.size()), neural_net_input_size(data));
    EXPECT_NE(neural_net_evaluate(input.data(), data, state), nullptr);
    results.emplace_back(state->last_layer_output, state->last_layer_output + state->num_outputs);
  }
  return results;
}

// --- the reference ---

struct Ref {
  std::vector<int8_t> w;
  int32_t pitch = 0;
  std::vector<int32_t> bias;  // empty: no biases
  uint8_t activation = 1;
  int32_t scale = 1;
};

int64_t ref_activate(int64_t s, uint8_t activation) {
  if (activation == 0) return s < 0 ? 0 : s;
  if (activation == 2) return s <= 0 ? s / 5 : s;  // C division truncates toward zero
  return s;
}

// Finishes raw sums (one per output, with its bias index) as a layer in
// `position` does; the result is what the scores show.
std::vector<int32_t> ref_finish(const Ref& r, const std::vector<std::pair<int64_t, int32_t>>& sums,
                                bool int8_output) {
  std::vector<int32_t> out;
  for (const auto& [sum, bias_index] : sums) {
    int64_t v = sum + (r.bias.empty() ? 0 : r.bias[bias_index]);
    v = ref_activate(v, r.activation);
    if (int8_output) v = std::clamp<int64_t>(v / r.scale, -128, 127);
    out.push_back(static_cast<int32_t>(v));
  }
  return out;
}

bool int8_output(Position p) { return p == Position::kFirst || p == Position::kMiddle; }

std::mt19937 rng(20240611);

std::vector<int8_t> random_weights(size_t n) {
  std::uniform_int_distribution<int> d(-128, 127);
  std::vector<int8_t> v(n);
  for (int8_t& x : v) x = static_cast<int8_t>(d(rng));
  return v;
}
// `rows` weight rows of `length` random weights, zero-padded to `pitch` (as a
// model's rows are padded up to what the kernel reads).
std::vector<int8_t> random_rows(int32_t rows, int32_t length, int32_t pitch) {
  std::vector<int8_t> v(static_cast<size_t>(rows * pitch), 0);
  const std::vector<int8_t> w = random_weights(static_cast<size_t>(rows * length));
  for (int32_t r = 0; r < rows; ++r) {
    std::copy(w.begin() + r * length, w.begin() + (r + 1) * length, v.begin() + r * pitch);
  }
  return v;
}
std::vector<int32_t> random_biases(size_t n) {
  std::uniform_int_distribution<int> d(-3000, 3000);
  std::vector<int32_t> v(n);
  for (int32_t& x : v) x = d(rng);
  return v;
}
// int16 inputs; limited to int8 for layers behind a pass-through.
std::vector<int16_t> random_input(size_t n, bool int8_range) {
  std::uniform_int_distribution<int> d(int8_range ? -128 : -2000, int8_range ? 127 : 2000);
  std::vector<int16_t> v(n);
  for (int16_t& x : v) x = static_cast<int16_t>(d(rng));
  return v;
}

const Position kAllPositions[] = {Position::kFirst, Position::kMiddle, Position::kLast,
                                  Position::kOnly};

// --- fully connected ---

TEST(LayersTest, FullyConnectedMatchesReferenceInEveryPosition) {
  // 37 inputs exercise the 16-wide loop, a group of 4 and single values on
  // layer 0, and two 16-wide blocks plus one group of 8 on later layers.
  for (int32_t in : {1, 5, 8, 37}) {
    for (Position position : kAllPositions) {
      SCOPED_TRACE(::testing::Message() << position_name(position) << " in=" << in);
      const int32_t out = 5;
      const int32_t pitch = (in + 7) / 8 * 8;
      Ref r;
      r.w = random_rows(out, in, pitch);
      r.pitch = pitch;
      r.bias = random_biases(out);
      r.activation = 1;
      r.scale = 37;
      LayerUnderTest t{
          in, out, [&](LayerBuilder l) {
            l.weights(r.w, r.pitch).biases(r.bias).scale(r.scale).activation(r.activation);
          }};
      const std::vector<int16_t> x =
          random_input(in, position != Position::kFirst && position != Position::kOnly);
      std::vector<std::pair<int64_t, int32_t>> sums;
      for (int32_t k = 0; k < out; ++k) {
        int64_t s = 0;
        for (int32_t j = 0; j < in; ++j) s += int64_t{x[j]} * r.w[k * pitch + j];
        sums.push_back({s, k});
      }
      const auto got = run_layer(t, position, {x});
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], ref_finish(r, sums, int8_output(position)));
    }
  }
}

TEST(LayersTest, ActivationsScalingAndClamping) {
  // One input of 1 and one weight per unit: each unit's sum is its weight
  // plus its bias.
  struct Case {
    uint8_t activation;
    int32_t scale;
    int32_t sum;
    int32_t int8_result;   // as a middle layer
    int32_t int32_result;  // as the last layer
  };
  const Case cases[] = {
      {0, 1, -7, 0, 0},     // ReLU drops negative sums
      {0, 3, 8, 2, 8},      // 8 / 3 truncates to 2
      {2, 1, -12, -2, -2},  // leaky: -12 / 5 truncates toward zero
      {2, 1, 0, 0, 0},
      {2, 2, 9, 4, 9},          // leaky leaves positive sums alone
      {1, 2, -7, -3, -7},       // linear; -7 / 2 truncates toward zero
      {1, 1, 1000, 127, 1000},  // clamped to int8 between layers only
      {1, 1, -1000, -128, -1000},
      {7, 4, -1000, -128, -1000},  // any other activation is linear
      {1, -3, 10, -3, 10},         // negative scale
      {1, -1, -300, 127, -300},
      {1, 0, -5, -128, -5},  // scale 0: only the sign survives
      {1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "activation " << int{c.activation} << " scale " << c.scale << " sum " << c.sum);
    LayerUnderTest t{
        1, 1, [&](LayerBuilder l) {
          l.weights({1}, 8).biases({c.sum - 1}).scale(c.scale).activation(c.activation);
        }};
    EXPECT_EQ(run_layer(t, Position::kMiddle, {{1}})[0][0], c.int8_result);
    EXPECT_EQ(run_layer(t, Position::kLast, {{1}})[0][0], c.int32_result);
  }
}

TEST(LayersTest, LayerWithoutInputsGivesItsBiasesThroughActivationAndScale) {
  LayerUnderTest t{0, 3, [](LayerBuilder l) {
                     l.no_weights(0, 0).biases({-10, 21, 400}).scale(2).activation(0);
                   }};
  EXPECT_EQ(run_layer(t, Position::kFirst, {{}})[0], (std::vector<int32_t>{0, 10, 127}));
  EXPECT_EQ(run_layer(t, Position::kOnly, {{}})[0], (std::vector<int32_t>{0, 21, 400}));
  LayerUnderTest unbiased{0, 2, [](LayerBuilder l) { l.no_weights(0, 0); }};
  EXPECT_EQ(run_layer(unbiased, Position::kOnly, {{}})[0], (std::vector<int32_t>{0, 0}));
}

TEST(LayersTest, UnsupportedBytesPerWeightReadsEveryRowAtTheStartAndLogsPerEvaluation) {
  NetworkBuilder b;
  b.layer(2, 2).weights({1, 2, 0, 0, 0, 0, 0, 0, 5, 6}, 8).bytes_per_weight(3);
  b.output_function(kOutputLow16Bits);
  ArenaHolder arena;
  NeuralNetData* data = neural_net_data_alloc(1, b.config(), nullptr, arena.get());
  ASSERT_NE(data, nullptr);
  NeuralNetState* state = neural_net_state_alloc(nullptr, data, arena.get());
  ASSERT_NE(state, nullptr);
  const int16_t x[2] = {10, 100};
  for (int i = 0; i < 2; ++i) {
    android_log::ScopedCapture capture;
    ASSERT_NE(neural_net_evaluate(x, data, state), nullptr);
    EXPECT_EQ(capture.text(), "Invalid bytes_per_weight: 3 is not a nice power of two.\n");
    EXPECT_EQ(state->last_layer_output[0], 210);
    EXPECT_EQ(state->last_layer_output[1], 210);
  }
}

// --- locally connected and convolution over pre-arranged patches ---

TEST(LayersTest, LocallyConnectedPatchesMatchReference) {
  // 2 x 3 patches (6 values), 3 patches, 5 units each (four weight rows at a
  // time, then one). Layer 0 reads patches 8 apart (round8(round4(6))), later
  // layers 16 apart (round16(6)).
  for (Position position : kAllPositions) {
    SCOPED_TRACE(position_name(position));
    const bool first = position == Position::kFirst || position == Position::kOnly;
    const int32_t patches = 3, depth = 5, size = 6, pitch = 8;
    const int32_t stride = first ? 8 : 16;
    const int32_t in = first ? patches * 6 : patches * 16;
    Ref r;
    r.w = random_rows(patches * depth, size, pitch);
    r.pitch = pitch;
    r.bias = random_biases(patches * depth);
    r.activation = 0;
    r.scale = 64;
    LayerUnderTest t{in, patches * depth, [&](LayerBuilder l) {
                       l.filter(kFilterLocallyConnected)
                           .patch(2, 3, 2, 3, depth)
                           .weights(r.w, pitch)
                           .biases(r.bias)
                           .scale(r.scale)
                           .activation(0);
                     }};
    std::vector<int16_t> x = random_input(first ? patches * 8 : in, !first);
    std::vector<std::pair<int64_t, int32_t>> sums;
    for (int32_t n = 0; n < patches; ++n) {
      for (int32_t d = 0; d < depth; ++d) {
        int64_t s = 0;
        for (int32_t j = 0; j < size; ++j)
          s += int64_t{x[n * stride + j]} * r.w[(n * depth + d) * pitch + j];
        sums.push_back({s, n * depth + d});
      }
    }
    EXPECT_EQ(run_layer(t, position, {x})[0], ref_finish(r, sums, int8_output(position)));
  }
}

TEST(LayersTest, LegacySquarePatchMakesAFullyConnectedLayerLocallyConnected) {
  // patch_dimension_DEPRECATED 2: 2 x 2 patches; 16 inputs give 4 patches and
  // 8 outputs give 2 units per patch.
  NetworkBuilder b;
  const std::vector<int8_t> w = random_weights(8 * 8);
  b.layer(16, 8).square_patch(2).weights(w, 8);
  ArenaHolder arena;
  NeuralNetData* data = neural_net_data_alloc(1, b.config(), nullptr, arena.get());
  ASSERT_NE(data, nullptr);
  const LayerData& l = data->layers[0];
  EXPECT_EQ(l.filter_type, kFilterLocallyConnected);
  EXPECT_EQ(l.patch_info.patch_rows, 2);
  EXPECT_EQ(l.patch_info.stride_cols, 2);
  EXPECT_EQ(l.patch_info.patch_size, 4);
  EXPECT_EQ(l.patch_info.num_patches, 4);
  EXPECT_EQ(l.patch_info.patch_node_depth, 2);
  EXPECT_EQ(neural_net_input_size(data), 4 * 8);
}

TEST(LayersTest, ConvolutionOverPreArrangedPatchesSharesWeights) {
  for (Position position : kAllPositions) {
    SCOPED_TRACE(position_name(position));
    const bool first = position == Position::kFirst || position == Position::kOnly;
    const int32_t patches = 4, depth = 5, size = 9, pitch = 16;
    const int32_t stride = 16;  // round8(round4(9)) and round16(9) agree
    Ref r;
    r.w = random_rows(depth, size, pitch);
    r.pitch = pitch;
    r.bias = random_biases(depth);
    r.activation = 2;
    r.scale = 50;
    LayerUnderTest t{patches * stride, patches * depth, [&](LayerBuilder l) {
                       l.filter(kFilterConvolution)
                           .patch(3, 3, 3, 3, depth)
                           .weights(r.w, pitch)
                           .biases(r.bias)
                           .scale(r.scale)
                           .activation(2);
                     }};
    std::vector<int16_t> x = random_input(patches * stride, !first);
    std::vector<std::pair<int64_t, int32_t>> sums;
    for (int32_t n = 0; n < patches; ++n) {
      for (int32_t d = 0; d < depth; ++d) {
        int64_t s = 0;
        for (int32_t j = 0; j < size; ++j) s += int64_t{x[n * stride + j]} * r.w[d * pitch + j];
        sums.push_back({s, d});
      }
    }
    EXPECT_EQ(run_layer(t, position, {x})[0], ref_finish(r, sums, int8_output(position)));
  }
}

// --- convolution and pooling over an image ---

struct ImageCase {
  uint8_t padding_type;
  int32_t rows, patch_rows, stride_rows;
  int32_t row_steps, padding;  // expected geometry
};
const ImageCase kImageCases[] = {
    {kPaddingValid, 5, 3, 2, 2, 0}, {kPaddingSame, 5, 3, 2, 3, 1}, {kPaddingSame, 6, 3, 1, 6, 1},
    {kPaddingValid, 4, 1, 1, 4, 0}, {kPaddingSame, 7, 4, 3, 3, 1},  // (4 - 6 mod 3 - 1) / 2 = 1
};

// Image value of column c, row y, channel d (0 outside the rows).
int64_t pixel(const std::vector<int16_t>& x, int32_t rows, int32_t depth, int32_t c, int32_t y,
              int32_t d) {
  if (y < 0 || y >= rows) return 0;
  return x[(c * rows + y) * depth + d];
}

TEST(LayersTest, ImageConvolutionValidAndSameMatchReference) {
  for (const ImageCase& ic : kImageCases) {
    for (Position position : kAllPositions) {
      SCOPED_TRACE(::testing::Message() << position_name(position) << " padding "
                                        << int{ic.padding_type} << " rows " << ic.rows);
      const bool first = position == Position::kFirst || position == Position::kOnly;
      const int32_t cols = 2, depth = 2, filters = 5;
      const int32_t gathered = cols * ic.patch_rows * depth;
      const int32_t pitch = (gathered + 7) / 8 * 8;
      Ref r;
      r.w = random_rows(filters, gathered, pitch);
      r.pitch = pitch;
      r.bias = random_biases(filters);
      r.activation = 1;
      r.scale = 40;
      const int32_t in = cols * ic.rows * depth;
      LayerUnderTest t{in, ic.row_steps * filters, [&](LayerBuilder l) {
                         l.filter(kFilterConvolution)
                             .patch(static_cast<uint8_t>(ic.patch_rows), cols,
                                    static_cast<uint8_t>(ic.stride_rows), 1, depth,
                                    static_cast<int16_t>(ic.rows), ic.padding_type)
                             .weights(r.w, pitch)
                             .biases(r.bias)
                             .scale(r.scale);
                       }};
      std::vector<int16_t> x = random_input(in, !first);
      std::vector<std::pair<int64_t, int32_t>> sums;
      for (int32_t row = 0; row < ic.row_steps; ++row) {
        for (int32_t k = 0; k < filters; ++k) {
          int64_t s = 0;
          for (int32_t c = 0; c < cols; ++c) {
            for (int32_t j = 0; j < ic.patch_rows; ++j) {
              for (int32_t d = 0; d < depth; ++d) {
                s += pixel(x, ic.rows, depth, c, row * ic.stride_rows - ic.padding + j, d) *
                     r.w[k * pitch + (c * ic.patch_rows + j) * depth + d];
              }
            }
          }
          sums.push_back({s, k});
        }
      }
      EXPECT_EQ(run_layer(t, position, {x})[0], ref_finish(r, sums, int8_output(position)));
    }
  }
}

TEST(LayersTest, ImageMaxPoolingValidAndSameMatchReference) {
  for (const ImageCase& ic : kImageCases) {
    for (Position position : {Position::kMiddle, Position::kLast}) {
      SCOPED_TRACE(::testing::Message() << position_name(position) << " padding "
                                        << int{ic.padding_type} << " rows " << ic.rows);
      const int32_t cols = 3, depth = 2;
      Ref r;
      r.bias = {5, -7};
      r.activation = 1;
      r.scale = 2;
      const int32_t in = cols * ic.rows * depth;
      LayerUnderTest t{in, ic.row_steps * depth, [&](LayerBuilder l) {
                         l.filter(kFilterMaxPool)
                             .patch(static_cast<uint8_t>(ic.patch_rows), cols,
                                    static_cast<uint8_t>(ic.stride_rows), 1, depth,
                                    static_cast<int16_t>(ic.rows), ic.padding_type)
                             .no_weights(0, 0)
                             .biases(r.bias)
                             .scale(r.scale);
                       }};
      std::vector<int16_t> x = random_input(in, true);
      std::vector<std::pair<int64_t, int32_t>> sums;
      for (int32_t row = 0; row < ic.row_steps; ++row) {
        for (int32_t d = 0; d < depth; ++d) {
          int64_t m = INT64_MIN;
          for (int32_t c = 0; c < cols; ++c) {
            for (int32_t j = 0; j < ic.patch_rows; ++j) {
              const int32_t y = row * ic.stride_rows - ic.padding + j;
              if (y >= 0 && y < ic.rows) m = std::max(m, pixel(x, ic.rows, depth, c, y, d));
            }
          }
          sums.push_back({m, d});
        }
      }
      EXPECT_EQ(run_layer(t, position, {x})[0], ref_finish(r, sums, int8_output(position)));
    }
  }
}

TEST(LayersTest, VectorMaxPoolingMatchesReference) {
  // 3 outputs, each the maximum over 3 consecutive vectors of 4 values,
  // advancing 2 vectors per output (7 vectors read).
  const int32_t depth = 4, pool = 3, step = 2, outputs = 3;
  Ref r;
  r.activation = 0;
  const int32_t in = ((outputs - 1) * step + pool) * depth;
  LayerUnderTest t{
      in, outputs * depth, [&](LayerBuilder l) {
        l.filter(kFilterMaxPool).patch(1, pool, 1, step, depth).no_weights(0, 0).activation(0);
      }};
  std::vector<int16_t> x = random_input(in, true);
  std::vector<std::pair<int64_t, int32_t>> sums;
  for (int32_t n = 0; n < outputs; ++n) {
    for (int32_t d = 0; d < depth; ++d) {
      int64_t m = INT64_MIN;
      for (int32_t c = 0; c < pool; ++c) m = std::max<int64_t>(m, x[(n * step + c) * depth + d]);
      sums.push_back({m, d});
    }
  }
  EXPECT_EQ(run_layer(t, Position::kMiddle, {x})[0], ref_finish(r, sums, true));
  EXPECT_EQ(run_layer(t, Position::kLast, {x})[0], ref_finish(r, sums, false));
}

TEST(LayersTest, PoolingWithoutVectorsOnAnEmptyWindowGivesItsBiases) {
  // A window of 0 values (the network's windows take no memory at all) and
  // no vectors per pooling window: nothing is read, each output is its
  // channel's bias.
  LayerUnderTest t{
      0, 6, [](LayerBuilder l) {
        l.filter(kFilterMaxPool).patch(1, 0, 1, 2, 3).no_weights(0, 0).biases({4, -5, 6});
      }};
  EXPECT_EQ(run_layer(t, Position::kLast, {{}})[0], (std::vector<int32_t>{4, -5, 6, 4, -5, 6}));
}

// --- streaming convolution ---

TEST(LayersTest, StreamingConvolutionEqualsTheFullConvolutionOfTheSlidingInput) {
  // The input holds 5 patches of 8 values (one patch per frame); every
  // evaluation the stream moves on by stacker_step patches. Once the first 5
  // patches have been computed in turn, the streaming layer's outputs equal
  // the shared-weight convolution of the current input, re-laid unit-major.
  const int32_t patches = 5, size = 8, depth = 5;
  for (int32_t step : {1, 2}) {
    for (Position position : {Position::kFirst, Position::kOnly}) {
      SCOPED_TRACE(::testing::Message() << position_name(position) << " step " << step);
      Ref r;
      r.w = random_weights(depth * size);
      r.pitch = size;
      r.bias = random_biases(depth);
      r.activation = 1;
      r.scale = 30;
      const std::vector<int16_t> stream = random_input(size * (patches + 6 * step), false);
      std::vector<std::vector<int16_t>> inputs;
      for (int32_t e = 0; e < 7; ++e) {
        const int16_t* start = stream.data() + e * step * size;
        inputs.emplace_back(start, start + patches * size);
      }
      LayerUnderTest streaming{patches * size, patches * depth, [&](LayerBuilder l) {
                                 l.filter(kFilterStreamingConvolution)
                                     .patch(1, size, 1, size, depth)
                                     .weights(r.w, size)
                                     .biases(r.bias)
                                     .scale(r.scale);
                               }};
      const auto got = run_layer(streaming, position, inputs, step);
      ASSERT_EQ(got.size(), inputs.size());
      const int32_t warm_up = (patches + step - 1) / step;
      for (size_t e = static_cast<size_t>(warm_up) - 1; e < inputs.size(); ++e) {
        std::vector<std::pair<int64_t, int32_t>> sums;
        for (int32_t j = 0; j < depth; ++j) {
          for (int32_t n = 0; n < patches; ++n) {
            int64_t s = 0;
            for (int32_t k = 0; k < size; ++k)
              s += int64_t{inputs[e][n * size + k]} * r.w[j * size + k];
            sums.push_back({s, j});
          }
        }
        EXPECT_EQ(got[e], ref_finish(r, sums, int8_output(position))) << "evaluation " << e;
      }
      // The first evaluation has computed only the last `step` positions.
      for (int32_t j = 0; j < depth; ++j) {
        for (int32_t n = 0; n < patches - step; ++n) EXPECT_EQ(got[0][j * patches + n], 0);
      }
    }
  }
}

// --- strided element-wise ---

TEST(LayersTest, StridedElementwiseMatchesReference) {
  for (Position position : kAllPositions) {
    SCOPED_TRACE(position_name(position));
    const int32_t units = 6, taps = 3;
    Ref r;
    r.w = random_weights(units * taps);
    r.bias = random_biases(units);
    r.activation = 0;
    r.scale = 9;
    LayerUnderTest t{units * taps, units, [&](LayerBuilder l) {
                       l.filter(kFilterStridedElementwise)
                           .weights(r.w, taps)
                           .biases(r.bias)
                           .scale(r.scale)
                           .activation(0);
                     }};
    const bool first = position == Position::kFirst || position == Position::kOnly;
    std::vector<int16_t> x = random_input(units * taps, !first);
    std::vector<std::pair<int64_t, int32_t>> sums;
    for (int32_t m = 0; m < units; ++m) {
      int64_t s = 0;
      for (int32_t t2 = 0; t2 < taps; ++t2) s += int64_t{x[m + t2 * units]} * r.w[m + t2 * units];
      sums.push_back({s, m});
    }
    EXPECT_EQ(run_layer(t, position, {x})[0], ref_finish(r, sums, int8_output(position)));
  }
}

// --- the inner loops ---

TEST(LayersTest, SumsWrapAroundInThirtyTwoBits) {
  // 2048 products of 32767 * 127 exceed 2^31: the int32 score wraps.
  const int32_t in = 2048;
  NetworkBuilder b;
  b.layer(in, 1).weights(std::vector<int8_t>(in, 127), in);
  ArenaHolder arena;
  NeuralNetData* data = neural_net_data_alloc(1, b.config(), nullptr, arena.get());
  ASSERT_NE(data, nullptr);
  NeuralNetState* state = neural_net_state_alloc(nullptr, data, arena.get());
  ASSERT_NE(state, nullptr);
  const std::vector<int16_t> x(in, 32767);
  neural_net_evaluate(x.data(), data, state);
  const int64_t exact = int64_t{in} * 32767 * 127;
  EXPECT_EQ(state->last_layer_output[0], static_cast<int32_t>(static_cast<uint32_t>(exact)));
}

}  // namespace
}  // namespace voxlet
