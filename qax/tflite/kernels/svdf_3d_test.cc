// Svdf3D on one-op models: shapes, the prepare checks and their messages,
// float results against a per-channel history reference, the quantized
// kernel against the float one, the memory reset and the options.
#include "qax/tflite/kernels/svdf_3d.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "compat/tflite/testing/model_under_test.h"
#include "compat/tflite/testing/tflite_writer.h"
#include "flatbuffers/flexbuffers.h"

namespace voxlet {
namespace {

// Builds one-operator TensorFlow Lite models in memory and compares what the kernel computes, or
// why it refuses to prepare, with values worked out separately. svdf_3d_def turns a Shape, Weights
// and Options into a model definition, which ModelUnderTest builds with the resolver from
// svdf_3d_resolver and runs one step per call. The kernel's memory lives in a variable tensor, so
// outputs depend on the order of the steps, and Reference has to see the same inputs in the same
// order.
struct Shape {
  int channels, batch, input_size, num_filters, memory_size, rank;
  int units() const { return num_filters / rank; }
};

// Flat row-major arrays: feature element [c][n][k] is at (c * N + n) * I + k. An empty bias means
// the operator gets no bias tensor at all, not a bias of zeros.
struct Weights {
  std::vector<float> feature;  // [C][N][I]
  std::vector<float> time;     // [C][N][M]
  std::vector<float> bias;     // [U * C], or empty
};

// Gives n repeatable values within +-0.8, so weights and inputs need no random seed.
std::vector<float> wave(size_t n, float a, float b) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.8f * std::sin(a * static_cast<float>(i) + b);
  return v;
}

// The rank counts here just for the size of the bias, through units(); the other two arrays depend
// on the number of filters, not on how they are grouped.
Weights make_weights(const Shape& s, bool bias) {
  Weights w;
  w.feature = wave(size_t(s.channels) * s.num_filters * s.input_size, 0.71f, 0.2f);
  w.time = wave(size_t(s.channels) * s.num_filters * s.memory_size, 1.37f, 0.5f);
  if (bias) w.bias = wave(size_t(s.units()) * s.channels, 2.3f, 0.1f);
  return w;
}

// rank is what the operator is told. It is separate from Shape::rank, which sizes the bias and
// drives the reference, so a test of a working model has to keep the two equal.
struct Options {
  int rank;
  std::string activation = "NONE";
  // Decides whether the flag is written into the options map at all, so a map without the key
  // differs from one that holds false.
  bool set_initialized = false;
  bool initialized = false;
};

// input 0, weights_feature 1, weights_time 2, bias 3 (or -1), state, output.
TfliteModelDef svdf_3d_def(const Shape& s, const Weights& w, int8_t weight_type,
                             const Options& o) {
  TfliteModelDef def;
  // Each batch row holds the channels' slices one after another: with kShape the input is [2, 12]
  // and channel 1 reads columns 4 to 7.
  def.tensors.push_back({"input", {s.batch, s.channels * s.input_size}, kTfliteFloat32, {}, false, {}, -1});
  TfliteTensorDef feature{"weights_feature", {s.channels, s.num_filters, s.input_size}, weight_type, {}, false, {}, -1};
  TfliteTensorDef time{"weights_time", {s.channels, s.num_filters, s.memory_size}, weight_type, {}, false, {}, -1};
  if (weight_type == kTfliteFloat32) {
    feature.data = tflite_bytes(w.feature);
    time.data = tflite_bytes(w.time);
  } else {
    float feature_scale, time_scale;
    // The same quantized bytes serve int8 and uint8 weights; weight_type changes the declared
    // type, not the data. The call also fills in the scale, which must reach the tensor's
    // quantization below.
    feature.data = tflite_bytes(tflite_quantize_symmetric(w.feature, &feature_scale));
    time.data = tflite_bytes(tflite_quantize_symmetric(w.time, &time_scale));
    feature.quantization = {{feature_scale}, {0}, 0};
    time.quantization = {{time_scale}, {0}, 0};
  }
  def.tensors.push_back(feature);
  def.tensors.push_back(time);
  // -1 is TensorFlow Lite's index for an optional input that is left out. It keeps its place in
  // the input list, so the node has five inputs with or without a bias.
  int bias = -1;
  if (!w.bias.empty()) {
    bias = static_cast<int>(def.tensors.size());
    def.tensors.push_back({"bias", {s.units() * s.channels}, kTfliteFloat32, tflite_bytes(w.bias), false, {}, -1});
  }
  // Taken before the push, so it is the index the state is about to get: 4 with a bias, 3 without.
  // The output has to be pushed right after the state, since it is addressed as state + 1.
  const int state = static_cast<int>(def.tensors.size());
  // Variable, so its contents last from one run to the next until ResetVariableTensors clears
  // them. For kShape it is [3, 2, 30]: five slots for each of six filters.
  def.tensors.push_back({"activation_state", {s.channels, s.batch, s.memory_size * s.num_filters},
                          kTfliteFloat32, {}, true, {}, -1});
  def.tensors.push_back({"output", {}, kTfliteFloat32, {}, false, {}, -1});
  TfliteOperatorDef op;
  op.custom_code = kSvdf3dOpName;
  op.inputs = {0, 1, 2, bias, state};
  op.outputs = {state + 1};
  std::vector<FlexOption> options = {FlexOption::integer("rank", o.rank),
                                     FlexOption::string("fused_activation_function", o.activation)};
  if (o.set_initialized) options.push_back(FlexOption::boolean("float_weights_time_initialized", o.initialized));
  op.custom_options = flexbuffer_map(options);
  def.operators.push_back(op);
  def.inputs = {0};
  def.outputs = {state + 1};
  return def;
}

tflite::MutableOpResolver svdf_3d_resolver() {
  tflite::MutableOpResolver resolver;
  resolver.AddCustom(kSvdf3dOpName, Register_SVDF_3D());
  return resolver;
}

// Keeps each channel's feature activations of the last M steps.
class Reference {
 public:
  Reference(const Shape& s, const Weights& w, bool relu) : s_(s), w_(w), relu_(relu) {}

  // Each call advances the reference by one step, as a run does the model: it computes the feature
  // activations, appends them to the history and lets output() apply the time filters.
  std::vector<float> step(const std::vector<float>& x) {
    const Shape& s = s_;
    std::vector<float> act(size_t(s.channels) * s.batch * s.num_filters, 0.f);
    // The input is batch first, the activations channel first like the state tensor. For kShape, c
    // = 2, b = 1, n = 3 fills act[(2 * 2 + 1) * 6 + 3] = act[33] from x[20] to x[23].
    for (int c = 0; c < s.channels; ++c)
      for (int b = 0; b < s.batch; ++b)
        for (int n = 0; n < s.num_filters; ++n)
          for (int k = 0; k < s.input_size; ++k)
            act[(size_t(c) * s.batch + b) * s.num_filters + n] +=
                w_.feature[(size_t(c) * s.num_filters + n) * s.input_size + k] *
                x[size_t(b) * s.channels * s.input_size + c * s.input_size + k];
    history_.push_back(act);
    if (static_cast<int>(history_.size()) > s.memory_size) history_.pop_front();
    return output();
  }

 private:
  std::vector<float> output() const {
    const Shape& s = s_;
    const int width = s.units() * s.channels;
    std::vector<float> out(size_t(s.batch) * width);
    for (int b = 0; b < s.batch; ++b) {
      for (int c = 0; c < s.channels; ++c) {
        for (int u = 0; u < s.units(); ++u) {
          float sum = w_.bias.empty() ? 0.f : w_.bias[c * s.units() + u];
          for (int r = 0; r < s.rank; ++r) {
            // Neighbouring filters form a unit: with rank 2, unit 1 sums filters 2 and 3.
            const int n = u * s.rank + r;
            for (int t = 0; t < s.memory_size; ++t) {
              // Time weights run from the oldest step to the newest: with memory 5, t = 4 has age
              // 0 and t = 0 has age 4.
              const int age = s.memory_size - 1 - t;
              // Steps before the first count as zeros, like a cleared state tensor. After two
              // steps just t = 3 and t = 4 contribute.
              if (age >= static_cast<int>(history_.size())) continue;
              sum += w_.time[(size_t(c) * s.num_filters + n) * s.memory_size + t] *
                     history_[history_.size() - 1 - age][(size_t(c) * s.batch + b) * s.num_filters + n];
            }
          }
          // The activation is applied once, to the full sum with its bias. Batch 1, channel 2,
          // unit 1 of kShape lands at 1 * 9 + 2 * 3 + 1 = 16.
          out[size_t(b) * width + c * s.units() + u] = relu_ ? std::max(0.f, sum) : sum;
        }
      }
    }
    return out;
  }

  Shape s_;
  Weights w_;
  bool relu_;
  // Newest step at the back, at most memory_size entries, each laid out [channel][batch][filter].
  std::deque<std::vector<float>> history_;
};

const Shape kShape{3, 2, 4, 6, 5, 2};  // 3 channels, batch 2, 4 inputs, 6 filters, memory 5, rank 2

// The step changes both frequency and phase, so successive inputs differ. The 0.13 keeps step 0,
// whose phase is 0, from being all zeros.
std::vector<float> input_at(const Shape& s, int step) {
  return wave(size_t(s.batch) * s.channels * s.input_size, 0.29f * step + 0.13f, 0.7f * step);
}

TEST(Svdf3dTest, RankTwoWithSixFiltersGivesThreeUnitsPerChannel) {
  auto resolver = svdf_3d_resolver();
  for (const char* activation : {"NONE", "RELU"}) {
    SCOPED_TRACE(activation);
    Weights w = make_weights(kShape, true);
    ModelUnderTest m(svdf_3d_def(kShape, w, kTfliteFloat32, {2, activation}), resolver);
    ASSERT_TRUE(m.ready()) << m.messages();
    EXPECT_EQ(m.output_shape(0), (std::vector<int>{2, 9}));
    Reference ref(kShape, w, std::string(activation) == "RELU");
    // Nine steps run past the five-slot memory, so the dropping of old activations is checked too:
    // at step 5 the activations of step 0 have to be gone.
    for (int step = 0; step < 9; ++step) {
      SCOPED_TRACE(step);
      std::vector<float> x = input_at(kShape, step);
      std::vector<float> out = m.run(x);
      std::vector<float> expected = ref.step(x);
      ASSERT_EQ(out.size(), expected.size());
      for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-5);
    }
  }
}

TEST(Svdf3dTest, AfterAResetTheMemoryIsZerosButTheNewestSlot) {
  auto resolver = svdf_3d_resolver();
  Weights w = make_weights(kShape, true);
  ModelUnderTest m(svdf_3d_def(kShape, w, kTfliteFloat32, {2}), resolver);
  ASSERT_TRUE(m.ready());
  // Four steps fit in the five-slot memory, so without the reset each of them would still weigh on
  // the next output.
  for (int step = 0; step < 4; ++step) m.run(input_at(kShape, step));
  ASSERT_EQ(m.interpreter()->ResetVariableTensors(), kTfLiteOk);
  const std::vector<float> x = input_at(kShape, 7);
  const std::vector<float> out = m.run(x);
  // Only the newest slot (t = M - 1) holds an activation: out = bias +
  // sum over the rank of weights_time[c][n][M - 1] * feature product.
  const Shape& s = kShape;
  for (int b = 0; b < s.batch; ++b) {
    for (int c = 0; c < s.channels; ++c) {
      for (int u = 0; u < s.units(); ++u) {
        float expected = w.bias[c * s.units() + u];
        for (int r = 0; r < s.rank; ++r) {
          const int n = u * s.rank + r;
          float a = 0.f;
          for (int k = 0; k < s.input_size; ++k)
            a += w.feature[(size_t(c) * s.num_filters + n) * s.input_size + k] *
                 x[size_t(b) * s.channels * s.input_size + c * s.input_size + k];
          expected += w.time[(size_t(c) * s.num_filters + n) * s.memory_size + s.memory_size - 1] * a;
        }
        EXPECT_NEAR(out[size_t(b) * s.units() * s.channels + c * s.units() + u], expected, 1e-5);
      }
    }
  }
  ModelUnderTest fresh(svdf_3d_def(kShape, w, kTfliteFloat32, {2}), resolver);
  ASSERT_TRUE(fresh.ready());
  // Compared exactly, without a tolerance: a reset model and a new one do the same arithmetic from
  // the same state, so leftover memory would show.
  EXPECT_EQ(fresh.run(x), out);
}

TEST(Svdf3dTest, QuantizedWeightsFollowTheFloatLayer) {
  auto resolver = svdf_3d_resolver();
  Weights w = make_weights(kShape, true);
  ModelUnderTest reference(svdf_3d_def(kShape, w, kTfliteFloat32, {2, "RELU"}), resolver);
  ASSERT_TRUE(reference.ready());
  for (int8_t type : {kTfliteInt8, kTfliteUInt8}) {
    SCOPED_TRACE(static_cast<int>(type));
    ModelUnderTest m(svdf_3d_def(kShape, w, type, {2, "RELU"}), resolver);
    ASSERT_TRUE(m.ready()) << m.messages();
    // The float model is shared by both passes and still holds the first pass's activations in the
    // second, while m is new each time. The reset lets both start from an empty memory.
    ASSERT_EQ(reference.interpreter()->ResetVariableTensors(), kTfLiteOk);
    // All zero first: with an empty memory both give exactly max(bias, 0).
    const std::vector<float> zeros(size_t(kShape.batch) * kShape.channels * kShape.input_size, 0.f);
    const std::vector<float> first = m.run(zeros);
    // Running the zeros through the reference also moves its memory on by one step, which keeps it
    // level with m.
    EXPECT_EQ(first, reference.run(zeros));
    for (size_t i = 0; i < first.size(); ++i) {
      // The two batch rows repeat the nine biases, hence the modulo: output 11 uses bias 2.
      EXPECT_EQ(first[i], std::max(0.f, w.bias[i % w.bias.size()]));
    }
    for (int step = 0; step < 12; ++step) {
      SCOPED_TRACE(step);
      // Step 5 is silence in mid-stream: the input is zero but the memory is not, so earlier
      // activations still shape the output.
      std::vector<float> x = step == 5 ? zeros : input_at(kShape, step);
      std::vector<float> quantized = m.run(x);
      std::vector<float> exact = reference.run(x);
      // Weights and inputs carry 8 bits: errors of a few 1/127 of the sums.
      for (size_t i = 0; i < exact.size(); ++i) EXPECT_NEAR(quantized[i], exact[i], 0.06);
    }
  }
}

TEST(Svdf3dTest, InitializedFlagSkipsTheDequantization) {
  // "float_weights_time_initialized" set in the model means the time weights
  // are never dequantized: the kernel uses its persistent float_weights_time
  // buffer as it finds it. Filled with zeros here (interpreters need not
  // clear it), only the bias reaches the output.
  auto resolver = svdf_3d_resolver();
  Weights w = make_weights(kShape, true);
  Options o{2};
  o.set_initialized = true;
  o.initialized = true;
  ModelUnderTest m(svdf_3d_def(kShape, w, kTfliteInt8, o), resolver);
  ASSERT_TRUE(m.ready()) << m.messages();
  const TfLiteNode& node = m.interpreter()->node_and_registration(0)->first;
  ASSERT_EQ(node.temporaries->size, 5);
  // temporaries holds tensor indexes, and the test relies on the kernel placing this buffer fifth.
  // The type and size checks (3 * 6 * 5 floats, 360 bytes) catch a change of that order before
  // another tensor is overwritten.
  TfLiteTensor* float_weights_time = m.interpreter()->tensor(node.temporaries->data[4]);
  ASSERT_EQ(float_weights_time->type, kTfLiteFloat32);
  ASSERT_EQ(float_weights_time->bytes,
            sizeof(float) * kShape.channels * kShape.num_filters * kShape.memory_size);
  // Has to come after the model is prepared, when the buffer has its memory, and before the first
  // run reads it.
  std::fill_n(float_weights_time->data.f, float_weights_time->bytes / sizeof(float), 0.f);
  for (int step = 0; step < 3; ++step) {
    std::vector<float> out = m.run(input_at(kShape, step));
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], w.bias[i % w.bias.size()]);
  }
}

struct PrepareCase {
  const char* name;
  std::function<void(TfliteModelDef*)> change;
  const char* message;  // after "qax/tflite/kernels/svdf_3d:<line> "
};

// Changes the declared shape alone; if a constant tensor's element count changes, the caller has
// to resize its data as well.
void set_shape(TfliteModelDef* s, int tensor, std::vector<int32_t> shape) {
  s->tensors[static_cast<size_t>(tensor)].shape = std::move(shape);
}

// Each case breaks one condition of a working definition. Several wrong shapes keep the element
// count: time weights [3, 5, 6] hold 90 values as [3, 6, 5] do, and states [6, 30], [2, 3, 30] and
// [3, 1, 60] hold 180 as [3, 2, 30] does. Types appear in the messages as TfLiteType numbers, 9
// for int8 and 1 for float32.
TEST(Svdf3dTest, PrepareChecksAndTheirMessages) {
  // kShape: C 3, B 2, I 4, N 6, M 5; tensors 0 input, 1 feature, 2 time,
  // 3 bias, 4 state, 5 output.
  const PrepareCase cases[] = {
      {"outputs",
       [](TfliteModelDef* s) {
         // Becomes tensor 6, the index that the operator then names as its second output.
         s->tensors.push_back({"extra", {}, kTfliteFloat32, {}, false, {}, -1});
         s->operators[0].outputs.push_back(6);
       },
       "node->outputs->size != 1 (2 != 1)"},
      {"inputs", [](TfliteModelDef* s) { s->operators[0].inputs.pop_back(); },
       "node->inputs->size != 5 (4 != 5)"},
      {"input type", [](TfliteModelDef* s) { s->tensors[0].type = kTfliteInt8; },
       "input->type != kTfLiteFloat32 (9 != 1)"},
      {"input size", [](TfliteModelDef* s) { set_shape(s, 0, {2, 13}); },
       "input->dims->data[1] != weights_feature->dims->data[2] * channel_num (13 != 12)"},
      {"time filters", [](TfliteModelDef* s) { set_shape(s, 2, {3, 5, 6}); },
       "weights_time->dims->data[1] != num_filters (5 != 6)"},
      {"bias size",
       [](TfliteModelDef* s) {
         set_shape(s, 3, {3});
         // Three floats take 12 bytes, so shape and data still agree and the mismatch left is the
         // one with the number of units.
         s->tensors[3].data.resize(12);
       },
       "bias->dims->data[0] != num_units * channel_num (3 != 9)"},
      {"state rank", [](TfliteModelDef* s) { set_shape(s, 4, {6, 30}); },
       "NumDimensions(activation_state) != 3 (2 != 3)"},
      {"state channels", [](TfliteModelDef* s) { set_shape(s, 4, {2, 3, 30}); },
       "SizeOfDimension(activation_state, 0) != channel_num (2 != 3)"},
      {"state batch", [](TfliteModelDef* s) { set_shape(s, 4, {3, 1, 60}); },
       "SizeOfDimension(activation_state, 1) != batch_size (1 != 2)"},
      {"state memory", [](TfliteModelDef* s) { set_shape(s, 4, {3, 2, 24}); },
       "SizeOfDimension(activation_state, 2) != memory_size * num_filters (24 != 30)"},
      {"state not variable", [](TfliteModelDef* s) { s->tensors[4].is_variable = false; },
       "activation_state != nullptr was not true."},
  };
  auto resolver = svdf_3d_resolver();
  Weights w = make_weights(kShape, true);
  for (const PrepareCase& c : cases) {
    SCOPED_TRACE(c.name);
    TfliteModelDef def = svdf_3d_def(kShape, w, kTfliteFloat32, {2});
    c.change(&def);
    ModelUnderTest m(def, resolver);
    ASSERT_TRUE(m.built()) << m.messages();
    EXPECT_FALSE(m.ready());
    // The line number is matched by a pattern, so edits to the kernel that move its checks do not
    // break the test; the text after it is compared literally below.
    EXPECT_THAT(m.messages(), testing::ContainsRegex(std::string("^qax/tflite/kernels/svdf_3d:[0-9]+ ")))
        << m.messages();
    const std::string tail = std::string(c.message) + "\nNode number 0 (Svdf3D) failed to prepare.\n";
    EXPECT_NE(m.messages().find(tail), std::string::npos) << m.messages();
  }
}

TEST(Svdf3dTest, FourFiltersWithRankThreeFailPrepare) {
  auto resolver = svdf_3d_resolver();
  // Four filters do not divide into units of three: 4 % 3 = 1, the remainder shown in the message.
  const Shape s{1, 1, 3, 4, 2, 3};
  Weights w = make_weights({1, 1, 3, 4, 2, 1}, false);
  ModelUnderTest m(svdf_3d_def(s, w, kTfliteFloat32, {3}), resolver);
  EXPECT_FALSE(m.ready());
  EXPECT_THAT(m.messages(),
              testing::MatchesRegex("qax/tflite/kernels/svdf_3d:[0-9]+ num_filters % rank != 0 "
                                    "\\(1 != 0\\)\nNode number 0 \\(Svdf3D\\) failed to prepare.\n"));
}

TEST(Svdf3dTest, WeightTypesOtherThanFloatAndEightBitsAreRefused) {
  auto resolver = svdf_3d_resolver();
  Weights w = make_weights(kShape, false);
  TfliteModelDef def = svdf_3d_def(kShape, w, kTfliteFloat32, {2});
  // int32 is number 2 in TfLiteType, as in the message. The time weights stay float, so the
  // feature tensor alone causes the refusal.
  def.tensors[1].type = kTfliteInt32;  // same bytes, now int32 elements
  def.tensors[1].data.resize(def.tensors[1].data.size());
  ModelUnderTest m(def, resolver);
  EXPECT_FALSE(m.ready());
  EXPECT_EQ(m.messages(), "Type 2 not currently supported.\nNode number 0 (Svdf3D) failed to prepare.\n");
}

// A refused node is built (its init never reports a failure, which not every
// interpreter handles) and fails in prepare with the reason.
TEST(Svdf3dTest, ActivationOtherThanReluOrNoneMakesTheModelUnusable) {
  auto resolver = svdf_3d_resolver();
  Weights w = make_weights(kShape, false);
  // Init runs while the model is being built, so the capture has to surround the constructor. Its
  // text goes to standard error, apart from the messages the model collects.
  testing::internal::CaptureStderr();
  ModelUnderTest m(svdf_3d_def(kShape, w, kTfliteFloat32, {2, "TANH"}), resolver);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "activation_string == \"RELU\" || activation_string == \"NONE\"\nFATAL\n");
  ASSERT_TRUE(m.built()) << m.messages();
  EXPECT_FALSE(m.ready());
  EXPECT_EQ(m.messages(), "Failed to initialize kernel.\nNode number 0 (Svdf3D) failed to prepare.\n");
  // Preparing again reports the same.
  m.clear_messages();
  EXPECT_NE(m.interpreter()->AllocateTensors(), kTfLiteOk);
  EXPECT_EQ(m.messages(), "Failed to initialize kernel.\nNode number 0 (Svdf3D) failed to prepare.\n");
}

TEST(Svdf3dTest, Options) {
  auto resolver = svdf_3d_resolver();
  Weights w = make_weights(kShape, false);
  {
    // An integer flag reads as a boolean; 0 dequantizes as usual.
    TfliteModelDef def = svdf_3d_def(kShape, w, kTfliteInt8, {2});
    // Replaces the whole map, so rank and activation have to be given again beside the integer
    // flag.
    def.operators[0].custom_options = flexbuffer_map(
        {FlexOption::integer("rank", 2), FlexOption::string("fused_activation_function", "RELU"),
         FlexOption::integer("float_weights_time_initialized", 0)});
    ModelUnderTest m(def, resolver);
    ASSERT_TRUE(m.ready()) << m.messages();
  }
  {
    TfliteModelDef def = svdf_3d_def(kShape, w, kTfliteFloat32, {2});
    def.operators[0].custom_options =
        flexbuffer_map({FlexOption::string("fused_activation_function", "NONE")});
    ModelUnderTest m(def, resolver);
    EXPECT_FALSE(m.ready());
    EXPECT_THAT(m.messages(), testing::HasSubstr("rank > 0 was not true."));
  }
  // Missing, not FlexBuffers, a FlexBuffers integer rather than a map.
  flexbuffers::Builder integer;
  // A bare integer at the root is valid FlexBuffers data but no map. Finish has to come before
  // GetBuffer.
  integer.Int(2);
  integer.Finish();
  for (std::vector<uint8_t> bytes :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3, 4, 5}, integer.GetBuffer()}) {
    TfliteModelDef def = svdf_3d_def(kShape, w, kTfliteFloat32, {2});
    def.operators[0].custom_options = bytes;
    ModelUnderTest m(def, resolver);
    ASSERT_TRUE(m.built()) << m.messages();
    EXPECT_FALSE(m.ready());
    EXPECT_EQ(m.messages(), "Svdf3D: the custom options are not a FlexBuffers map.\n"
                            "Node number 0 (Svdf3D) failed to prepare.\n");
  }
}

}  // namespace
}  // namespace voxlet
