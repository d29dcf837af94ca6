// SVDF on one-op models over several evaluations, against a reference that
// keeps the history of feature activations instead of a shifting state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "compat/tflite/testing/model_under_test.h"
#include "compat/tflite/testing/tflite_writer.h"

namespace voxlet {
namespace {

// num_filters counts every filter over all ranks, so the op has num_filters / rank output units; 4
// filters of rank 2 give 2 units. Shapes are brace-initialized by position, so the field order
// matters.
struct SvdfShape {
  int batch, input_size, num_filters, memory_size, rank;
};

struct SvdfWeights {
  std::vector<float> feature;  // [N][I]
  std::vector<float> time;     // [N][M]
  std::vector<float> bias;     // [U] or empty
};

// Repeatable values of mixed sign within -0.9 to 0.9. When a and b are both 0 every value is
// sin(0) = 0.
std::vector<float> wave(int n, float a, float b) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = std::sin(a * i + b) * 0.9f;
  return v;
}

// The rank only affects the bias length, so without a bias it is never used as a divisor.
SvdfWeights make_weights(const SvdfShape& s, bool bias) {
  SvdfWeights w;
  w.feature = wave(s.num_filters * s.input_size, 0.7f, 0.1f);
  w.time = wave(s.num_filters * s.memory_size, 1.3f, 0.4f);
  if (bias) w.bias = wave(s.num_filters / s.rank, 2.1f, 0.3f);
  return w;
}

// Weights are float, or int8/uint8 with the scales written back.
TfliteModelDef svdf_def(const SvdfShape& s, const SvdfWeights& w, int8_t weight_type,
                          int8_t activation, float* feature_scale, float* time_scale,
                          std::vector<int8_t>* qf, std::vector<int8_t>* qt) {
  TfliteModelDef def;
  def.tensors.push_back({"input", {s.batch, s.input_size}, kTfliteFloat32, {}, false, {}, -1});
  TfliteTensorDef feature{"weights_feature", {s.num_filters, s.input_size}, weight_type, {}, false, {}, -1};
  TfliteTensorDef time{"weights_time", {s.num_filters, s.memory_size}, weight_type, {}, false, {}, -1};
  if (weight_type == kTfliteFloat32) {
    feature.data = tflite_bytes(w.feature);
    time.data = tflite_bytes(w.time);
  } else {
    *qf = tflite_quantize_symmetric(w.feature, feature_scale);
    *qt = tflite_quantize_symmetric(w.time, time_scale);
    // The stored bytes are signed int8 values for either quantized type; only the declared tensor
    // type differs between int8 and uint8.
    feature.data = tflite_bytes(*qf);
    time.data = tflite_bytes(*qt);
    feature.quantization = {{*feature_scale}, {0}, 0};
    time.quantization = {{*time_scale}, {0}, 0};
  }
  def.tensors.push_back(feature);
  def.tensors.push_back(time);
  // An index of -1 marks the optional bias input as absent.
  int bias_index = -1;
  if (!w.bias.empty()) {
    bias_index = static_cast<int>(def.tensors.size());
    def.tensors.push_back({"bias", {s.num_filters / s.rank}, kTfliteFloat32, tflite_bytes(w.bias), false, {}, -1});
  }
  // The state index depends on whether a bias was added: 3 without one, 4 with one. The output
  // tensor is pushed right after it, hence state + 1 below.
  const int state = static_cast<int>(def.tensors.size());
  // A variable tensor, so its contents carry over between evaluations until they are reset. Each
  // batch row holds memory_size slots per filter, which is 20 floats for 4 filters and memory 5.
  def.tensors.push_back({"state", {s.batch, s.memory_size * s.num_filters}, kTfliteFloat32, {}, true, {}, -1});
  // The shape is left empty for the kernel to work out; the float test expects {2, 2} from it.
  def.tensors.push_back({"output", {}, kTfliteFloat32, {}, false, {}, -1});
  TfliteOperatorDef op;
  op.builtin_code = kTfliteSvdf;
  op.version = weight_type == kTfliteFloat32 ? 1 : 2;
  op.inputs = {0, 1, 2, bias_index, state};
  op.outputs = {state + 1};
  op.options.type = kTfliteSvdfOptions;
  op.options.rank = s.rank;
  op.options.fused_activation_function = activation;
  def.operators.push_back(op);
  def.inputs = {0};
  def.outputs = {state + 1};
  return def;
}

// Feature activations act[b][n] of each past step, newest last.
class SvdfReference {
 public:
  SvdfReference(const SvdfShape& s, std::vector<float> time, std::vector<float> bias, bool relu)
      : s_(s), time_(std::move(time)), bias_(std::move(bias)), relu_(relu) {}

  // Must be called once per evaluation of the model and in the same order, since each call
  // advances the history by one step.
  std::vector<float> step(const std::vector<float>& activations) {
    history_.push_back(activations);
    // Dropping the oldest entry stands for the shift of the state: with memory 5, the sixth call
    // discards the activations of the first.
    if (static_cast<int>(history_.size()) > s_.memory_size) history_.pop_front();
    const int units = s_.num_filters / s_.rank;
    std::vector<float> out(s_.batch * units, 0.f);
    for (int b = 0; b < s_.batch; ++b) {
      std::vector<float> filtered(s_.num_filters, 0.f);
      for (int n = 0; n < s_.num_filters; ++n) {
        // Slot t of the memory holds the activation of t - (M - 1) steps ago.
        for (int t = 0; t < s_.memory_size; ++t) {
          int age = s_.memory_size - 1 - t;
          // Steps before the first evaluation count as zero, like a freshly cleared state. On the
          // first call with memory 5 only t = 4, whose age is 0, contributes.
          if (age >= static_cast<int>(history_.size())) continue;
          const std::vector<float>& a = history_[history_.size() - 1 - age];
          filtered[n] += time_[n * s_.memory_size + t] * a[b * s_.num_filters + n];
        }
      }
      for (int u = 0; u < units; ++u) {
        float sum = 0.f;
        // The filters of one unit are adjacent: with rank 2, unit 1 sums filtered[2] and
        // filtered[3].
        for (int r = 0; r < s_.rank; ++r) sum += filtered[u * s_.rank + r];
        if (!bias_.empty()) sum += bias_[u];
        out[b * units + u] = relu_ ? std::max(0.f, sum) : sum;
      }
    }
    return out;
  }

 private:
  SvdfShape s_;
  std::vector<float> time_;
  std::vector<float> bias_;
  bool relu_;
  std::deque<std::vector<float>> history_;
};

// Plain matrix product of each input row with the feature weights, giving one activation per batch
// row and filter, in the layout that SvdfReference::step indexes.
std::vector<float> feature_products(const SvdfShape& s, const std::vector<float>& w,
                                    const std::vector<float>& x) {
  std::vector<float> a(s.batch * s.num_filters, 0.f);
  for (int b = 0; b < s.batch; ++b) {
    for (int n = 0; n < s.num_filters; ++n) {
      for (int i = 0; i < s.input_size; ++i) {
        a[b * s.num_filters + n] += w[n * s.input_size + i] * x[b * s.input_size + i];
      }
    }
  }
  return a;
}

// The hybrid feature product: per batch row, int8 input with scale s_b.
std::vector<float> hybrid_feature_products(const SvdfShape& s, const std::vector<int8_t>& w,
                                           float w_scale, const std::vector<float>& x) {
  std::vector<float> a(s.batch * s.num_filters, 0.f);
  // This applies only when the whole batch is zero. A single zero row beside a non-zero one goes
  // through the loop, where q stays 0 and so do its products.
  bool all_zero = std::all_of(x.begin(), x.end(), [](float v) { return v == 0.f; });
  if (all_zero) return a;
  for (int b = 0; b < s.batch; ++b) {
    float range = 0.f;
    for (int i = 0; i < s.input_size; ++i) range = std::max(range, std::fabs(x[b * s.input_size + i]));
    std::vector<int> q(s.input_size, 0);
    float scale = 1.f;
    // The guard keeps a zero row from dividing by its range.
    if (range > 0.f) {
      scale = range / 127.f;
      for (int i = 0; i < s.input_size; ++i) {
        // With a range of 0.9, an input of 0.3 becomes round(42.33) = 42, which stands for 42 *
        // 0.9 / 127, about 0.298.
        q[i] = std::max(-127, std::min(127, static_cast<int>(std::round(x[b * s.input_size + i] * (127.f / range)))));
      }
    }
    // One factor now turns the integer dot product back into a float, undoing both the input and
    // the weight quantization.
    scale *= w_scale;
    for (int n = 0; n < s.num_filters; ++n) {
      int dot = 0;
      for (int i = 0; i < s.input_size; ++i) dot += w[n * s.input_size + i] * q[i];
      a[b * s.num_filters + n] = 0.f + static_cast<float>(dot) * scale;
    }
  }
  return a;
}

tflite::MutableOpResolver builtins() {
  tflite::MutableOpResolver resolver;
  add_builtin_kernels(&resolver);
  return resolver;
}

const SvdfShape kShape{2, 3, 4, 5, 2};  // batch 2, 3 inputs, 4 filters, memory 5, rank 2

// Eight steps exceed the memory of 5, so the last three also check that old activations fall out
// of the state. Both activations run with a bias, which is added before the clamp at zero.
TEST(SvdfTest, FloatFollowsTheHistoryOverManySteps) {
  auto resolver = builtins();
  for (bool relu : {false, true}) {
    SvdfWeights w = make_weights(kShape, /*bias=*/true);
    ModelUnderTest m(svdf_def(kShape, w, kTfliteFloat32, relu ? kTfliteActRelu : kTfliteActNone,
                               nullptr, nullptr, nullptr, nullptr),
                     resolver);
    ASSERT_TRUE(m.ready()) << m.messages();
    EXPECT_EQ(m.output_shape(0), (std::vector<int>{2, 2}));
    SvdfReference ref(kShape, w.time, w.bias, relu);
    for (int step = 0; step < 8; ++step) {
      SCOPED_TRACE(step);
      std::vector<float> x = wave(kShape.batch * kShape.input_size, 0.37f * step + 0.2f, step);
      std::vector<float> out = m.run(x);
      std::vector<float> expected = ref.step(feature_products(kShape, w.feature, x));
      ASSERT_EQ(out.size(), expected.size());
      for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-5);
    }
  }
}

// The output is held tightly to a reference using the same quantized weights, and loosely to a
// float model fed the same inputs, which bounds the total quantization error.
TEST(SvdfTest, HybridReproducesTheQuantizedRecipe) {
  auto resolver = builtins();
  SvdfWeights w = make_weights(kShape, /*bias=*/false);
  for (int8_t type : {kTfliteInt8, kTfliteUInt8}) {
    SCOPED_TRACE(static_cast<int>(type));
    float feature_scale, time_scale;
    std::vector<int8_t> qf, qt;
    ModelUnderTest m(svdf_def(kShape, w, type, kTfliteActNone, &feature_scale, &time_scale, &qf, &qt),
                     resolver);
    ASSERT_TRUE(m.ready()) << m.messages();
    ModelUnderTest f(svdf_def(kShape, w, kTfliteFloat32, kTfliteActNone, nullptr, nullptr, nullptr, nullptr),
                     resolver);
    ASSERT_TRUE(f.ready());
    std::vector<float> dequantized_time(qt.size());
    // The reference filters in float, so it takes the time weights as rounded by quantization, not
    // the original ones; otherwise the 1e-6 bound would also have to absorb that rounding.
    for (size_t i = 0; i < qt.size(); ++i) dequantized_time[i] = static_cast<float>(qt[i]) * time_scale;
    SvdfReference ref(kShape, dequantized_time, {}, false);
    for (int step = 0; step < 7; ++step) {
      SCOPED_TRACE(step);
      // At step 0 both arguments are 0, so the first input is all zero as well, while the memory
      // is still empty.
      std::vector<float> x = wave(kShape.batch * kShape.input_size, 0.41f * step, 0.5f * step);
      // Here the memory already holds steps 1 and 2, so the output need not be zero: the zero
      // activations must still be pushed and the older ones shifted.
      if (step == 3) std::fill(x.begin(), x.end(), 0.f);  // the all-zero shortcut
      std::vector<float> out = m.run(x);
      std::vector<float> expected = ref.step(hybrid_feature_products(kShape, qf, feature_scale, x));
      std::vector<float> float_out = f.run(x);
      for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NEAR(out[i], expected[i], 1e-6);
        EXPECT_NEAR(out[i], float_out[i], 0.05);
      }
    }
  }
}

// The second run changes the state, so repeating the first input gives the first output only if
// the reset clears it. Exact equality is fair because the same computation starts from the same
// state.
TEST(SvdfTest, ResetClearsTheMemory) {
  auto resolver = builtins();
  SvdfWeights w = make_weights(kShape, true);
  ModelUnderTest m(svdf_def(kShape, w, kTfliteFloat32, kTfliteActNone, nullptr, nullptr, nullptr, nullptr),
                   resolver);
  ASSERT_TRUE(m.ready());
  const std::vector<float> x = wave(6, 0.3f, 0.1f);
  const std::vector<float> first = m.run(x);
  m.run(wave(6, 0.9f, 0.2f));
  ASSERT_EQ(m.interpreter()->ResetVariableTensors(), kTfLiteOk);
  EXPECT_EQ(m.run(x), first);
}

TEST(SvdfTest, PrepareChecks) {
  auto resolver = builtins();
  struct Case {
    SvdfShape shape;
    const char* message;
  };
  // 4 filters with rank 3 leave a remainder of 1, the value shown in the first message.
  const Case cases[] = {
      {{1, 3, 4, 5, 3}, "num_filters % rank != 0 (1 != 0)"},
      {{1, 3, 4, 5, 0}, "rank != 0 was not true."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SvdfShape weights_shape = c.shape;
    // Feature and time weights have the same sizes for any rank, so rank 1 stands in here while
    // the model itself carries the bad rank. With no bias, svdf_def does not divide by it either.
    weights_shape.rank = 1;
    SvdfWeights w = make_weights(weights_shape, false);
    ModelUnderTest m(svdf_def(c.shape, w, kTfliteFloat32, kTfliteActNone, nullptr, nullptr, nullptr, nullptr),
                     resolver);
    EXPECT_FALSE(m.ready());
    const std::string expected =
        std::string("kernels/svdf.cc:");
    const std::string& text = m.messages();
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // The check's text must be directly followed by the line naming the failed node, while the
    // source path is searched for separately so that no line number is fixed.
    EXPECT_NE(text.find(std::string(c.message) + "\nNode number 0 (SVDF) failed to prepare.\n"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace voxlet
