// FULLY_CONNECTED on one-op models, against sums computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "compat/tflite/testing/model_under_test.h"
#include "compat/tflite/testing/tflite_writer.h"

namespace voxlet {
namespace {

// Builds one-operator models in memory, runs them, and compares the output with sums worked out
// independently. A test fills an FcModel, fc_def turns it into a model definition, and
// ModelUnderTest loads and runs that with the resolver from builtins. Float results are checked
// within a small tolerance, while hybrid results must equal hybrid_reference bit for bit, so its
// float operations have to follow the kernel's order. The last test damages valid definitions and
// checks the messages with which preparation fails.
struct FcModel {
  std::vector<int32_t> input_shape;
  int units;
  int cols;
  // Given as floats for the hybrid types too; fc_def does the quantizing.
  std::vector<float> weights;  // float weights, [units][cols]
  std::vector<float> bias;     // empty: none
  int8_t activation = kTfliteActNone;
  int8_t weight_type = kTfliteFloat32;  // or kTfliteInt8 / kTfliteUInt8
  bool keep_num_dims = false;
  std::vector<float> per_channel_scales;  // hybrid: one scale per unit
  int version = 1;
};

// Returns the def; for hybrid weights also the (dequantized) scale used.
TfliteModelDef fc_def(const FcModel& f, std::vector<int8_t>* quantized, float* scale) {
  TfliteModelDef def;
  // Tensor order fixes the indices used below: input 0, weights 1, bias 2 if present, and the
  // output last.
  def.tensors.push_back({"input", f.input_shape, kTfliteFloat32, {}, false, {}, -1});
  TfliteTensorDef w{"weights", {f.units, f.cols}, f.weight_type, {}, false, {}, -1};
  if (f.weight_type == kTfliteFloat32) {
    w.data = tflite_bytes(f.weights);
  } else if (!f.per_channel_scales.empty()) {
    // Each row is divided by its own scale, rounded and clamped to [-127, 127]. A weight of 0.1
    // with scale 0.4/127 gives 31.75, stored as 32. This branch leaves *scale unwritten.
    quantized->resize(f.weights.size());
    for (int o = 0; o < f.units; ++o) {
      for (int d = 0; d < f.cols; ++d) {
        float v = std::round(f.weights[o * f.cols + d] / f.per_channel_scales[o]);
        (*quantized)[o * f.cols + d] = static_cast<int8_t>(std::max(-127.f, std::min(127.f, v)));
      }
    }
    w.data = tflite_bytes(*quantized);
    w.quantization.scale = f.per_channel_scales;
    w.quantization.zero_point.assign(f.per_channel_scales.size(), 0);
  } else {
    *quantized = tflite_quantize_symmetric(f.weights, scale);
    w.data = tflite_bytes(*quantized);
    w.quantization.scale = {*scale};
    // The uint8 model stores the same signed bytes as the int8 one; just the type and the declared
    // zero point differ.
    w.quantization.zero_point = {f.weight_type == kTfliteUInt8 ? 128 : 0};
  }
  def.tensors.push_back(w);
  TfliteOperatorDef op;
  op.builtin_code = kTfliteFullyConnected;
  op.version = f.version;
  op.inputs = {0, 1};
  if (!f.bias.empty()) {
    def.tensors.push_back({"bias", {f.units}, kTfliteFloat32, tflite_bytes(f.bias), false, {}, -1});
    op.inputs.push_back(2);
  }
  def.tensors.push_back({"output", {}, kTfliteFloat32, {}, false, {}, -1});
  // Taken from the tensor count because the output is at index 2 without a bias and at 3 with one.
  op.outputs = {static_cast<int32_t>(def.tensors.size() - 1)};
  op.options.type = kTfliteFullyConnectedOptions;
  op.options.fused_activation_function = f.activation;
  op.options.keep_num_dims = f.keep_num_dims;
  def.operators.push_back(op);
  def.inputs = {0};
  def.outputs = op.outputs;
  return def;
}

// Scalar counterpart of the kernel's activations. A code not listed here passes the value through
// unchanged, which serves kTfliteActNone.
float activate(float v, int8_t activation) {
  switch (activation) {
    case kTfliteActRelu: return std::max(0.f, v);
    case kTfliteActReluN1To1: return std::max(-1.f, std::min(1.f, v));
    case kTfliteActRelu6: return std::max(0.f, std::min(6.f, v));
    case kTfliteActTanh: return std::tanh(v);
    default: return v;
  }
}

tflite::MutableOpResolver builtins() {
  tflite::MutableOpResolver resolver;
  add_builtin_kernels(&resolver);
  return resolver;
}

// Computes each value from its index instead of adding step repeatedly, so rounding errors do not
// build up along the vector.
std::vector<float> ramp(int n, float start, float step) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = start + step * i;
  return v;
}

TEST(FullyConnectedTest, FloatMatchesDirectSums) {
  const std::vector<float> weights = {0.5f, -1.f, 2.f, 0.25f, 1.5f, -0.5f, -2.f, 1.f, 0.f, 3.f, 1.f, -1.f};
  struct Case {
    int8_t activation;
    bool bias;
    std::vector<int32_t> shape;
    bool keep_num_dims;
    std::vector<int> expected_shape;
  };
  // The flat {8} input still gives {2, 3}, because 8 values over 4 columns make 2 rows. Only the
  // last case keeps the input's rank.
  const Case cases[] = {
      {kTfliteActNone, true, {2, 4}, false, {2, 3}},
      {kTfliteActRelu, true, {2, 4}, false, {2, 3}},
      {kTfliteActReluN1To1, false, {8}, false, {2, 3}},
      {kTfliteActRelu6, true, {2, 1, 4}, true, {2, 1, 3}},
  };
  auto resolver = builtins();
  const std::vector<float> input = {1.f, 2.f, -3.f, 0.5f, -1.5f, 4.f, 2.5f, -2.f};
  const std::vector<float> bias = {0.25f, -4.f, 1.f};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.activation));
    FcModel f{c.shape, 3, 4, weights, c.bias ? bias : std::vector<float>{}, c.activation,
              kTfliteFloat32, c.keep_num_dims, {}, 1};
    // The null pointers are fine here, as fc_def writes to them for 8-bit weights only.
    ModelUnderTest m(fc_def(f, nullptr, nullptr), resolver);
    ASSERT_TRUE(m.ready()) << m.messages();
    std::vector<float> out = m.run(input);
    EXPECT_EQ(m.output_shape(0), c.expected_shape);
    // Fatal on purpose: the loops below index six elements and would read past a shorter result.
    ASSERT_EQ(out.size(), 6u);
    for (int b = 0; b < 2; ++b) {
      for (int o = 0; o < 3; ++o) {
        // Summed in double so that the reference adds almost no rounding of its own. For the first
        // row and unit, 0.5 - 2 - 6 + 0.125 + 0.25 = -7.125, which Relu turns into 0.
        double sum = c.bias ? bias[o] : 0.0;
        for (int d = 0; d < 4; ++d) sum += double(input[b * 4 + d]) * weights[o * 4 + d];
        EXPECT_NEAR(out[b * 3 + o], activate(static_cast<float>(sum), c.activation), 1e-5);
      }
    }
  }
}

// The hybrid recipe: each input row quantized symmetrically to int8, the int
// dot product scaled by row scale x weight scale, accumulated onto the bias.
std::vector<float> hybrid_reference(const std::vector<float>& input, int batch, int cols,
                                    const std::vector<int8_t>& w, int units,
                                    const std::vector<float>& weight_scales,
                                    const std::vector<float>& bias, int8_t activation) {
  // Works row by row, since the largest magnitude in a row sets that row's scale.
  std::vector<float> out(batch * units);
  for (int b = 0; b < batch; ++b) {
    const float* x = &input[b * cols];
    float range = 0.f;
    for (int d = 0; d < cols; ++d) range = std::max(range, std::fabs(x[d]));
    std::vector<int> q(cols, 0);
    float s = 1.f;
    if (range > 0.f) {
      s = range / 127.f;
      // The inverse is computed from range directly, not as 1 / s, because the two can differ in
      // the last bit and tip a value to another integer.
      const float inv = 127.f / range;
      for (int d = 0; d < cols; ++d) {
        q[d] = std::max(-127, std::min(127, static_cast<int>(std::round(x[d] * inv))));
      }
    }
    for (int o = 0; o < units; ++o) {
      int dot = 0;
      for (int d = 0; d < cols; ++d) dot += w[o * cols + d] * q[d];
      // The two scales are multiplied first and the dot product afterwards, as in the kernel.
      // Grouping them differently could change the last bit and break the exact comparison.
      float scale = s * weight_scales[weight_scales.size() == 1 ? 0 : o];
      float v = (bias.empty() ? 0.f : bias[o]);
      // An all-zero row contributes nothing, so its result is the activated bias.
      if (range > 0.f) v += static_cast<float>(dot) * scale;
      out[b * units + o] = activate(v, activation);
    }
  }
  return out;
}

// Runs both 8-bit types with three activations. Tanh is included because the hybrid kernel accepts
// it while the float kernel refuses it.
TEST(FullyConnectedTest, HybridReproducesTheQuantizedRecipeExactly) {
  const int units = 5, cols = 7, batch = 3;
  const std::vector<float> weights = ramp(units * cols, -1.7f, 0.1f);
  const std::vector<float> bias = ramp(units, -0.2f, 0.1f);
  std::vector<float> input = ramp(batch * cols, 2.f, -0.21f);
  // Only the middle row is zero, so the kernel's early return for an all-zero batch is not taken
  // and the row must come out right through the quantized path.
  for (int d = 0; d < cols; ++d) input[cols + d] = 0.f;  // an all-zero row
  auto resolver = builtins();
  for (int8_t type : {kTfliteInt8, kTfliteUInt8}) {
    for (int8_t activation : {kTfliteActNone, kTfliteActRelu, kTfliteActTanh}) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(activation));
      std::vector<int8_t> q;
      float scale = 0.f;
      FcModel f{{batch, cols}, units, cols, weights, bias, activation, type, false, {}, 3};
      ModelUnderTest m(fc_def(f, &q, &scale), resolver);
      ASSERT_TRUE(m.ready()) << m.messages();
      std::vector<float> out = m.run(input);
      // Exact equality is intended: both sides start from the same quantized weights and do the
      // same float steps.
      EXPECT_EQ(out, hybrid_reference(input, batch, cols, q, units, {scale}, bias, activation));
      // And close to the float layer.
      for (int b = 0; b < batch; ++b) {
        for (int o = 0; o < units; ++o) {
          double sum = bias[o];
          for (int d = 0; d < cols; ++d) sum += double(input[b * cols + d]) * weights[o * cols + d];
          // The wide tolerance absorbs the rounding of both weights and inputs to 8 bits, which
          // the float sum does not have.
          EXPECT_NEAR(out[b * units + o], activate(static_cast<float>(sum), activation), 0.05);
        }
      }
    }
  }
}

TEST(FullyConnectedTest, HybridUint8WeightsAreReadAsSignedBytes) {
  // Byte 200 is -56: the uint8 model must equal an int8 model of the same bytes.
  TfliteModelDef def;
  def.tensors.push_back({"input", {1, 2}, kTfliteFloat32, {}, false, {}, -1});
  // The declared zero point of 128 must have no effect. Subtracting it would turn the bytes into
  // 72 and -118, giving a dot product of 1592 and an output near 6.27 instead of about -25.48.
  def.tensors.push_back({"weights", {1, 2}, kTfliteUInt8, {200, 10}, false, {{0.5f}, {128}, 0}, -1});
  def.tensors.push_back({"output", {}, kTfliteFloat32, {}, false, {}, -1});
  TfliteOperatorDef op;
  op.builtin_code = kTfliteFullyConnected;
  op.version = 3;
  op.inputs = {0, 1};
  op.outputs = {2};
  def.operators.push_back(op);
  def.inputs = {0};
  def.outputs = {2};
  auto resolver = builtins();
  ModelUnderTest m(def, resolver);
  ASSERT_TRUE(m.ready()) << m.messages();
  // Input (1, 0.5): q = (127, 64) with s = 1/127; dot = -56*127 + 10*64 = -6472.
  std::vector<float> out = m.run({1.f, 0.5f});
  // The scales are grouped in parentheses to match the kernel, which multiplies the row scale by
  // the weight scale before using it.
  EXPECT_EQ(out, std::vector<float>{static_cast<float>(-6472) * ((1.f / 127.f) * 0.5f)});
}

TEST(FullyConnectedTest, HybridPerChannelScales) {
  const int units = 3, cols = 4;
  const std::vector<float> weights = {0.1f, -0.2f, 0.3f, 0.4f, 5.f, -6.f, 7.f, 8.f, -0.01f, 0.02f, 0.f, 0.03f};
  // Each scale maps its row's largest magnitude to 127. The rows differ widely in size on purpose:
  // with 8/127 for all of them, 0.03 would round to 0 and the third row would vanish.
  const std::vector<float> scales = {0.4f / 127, 8.f / 127, 0.03f / 127};
  std::vector<int8_t> q;
  // fc_def needs the argument but does not write it when per-channel scales are given.
  float unused;
  FcModel f{{1, cols}, units, cols, weights, {}, kTfliteActNone, kTfliteInt8, false, scales, 3};
  auto resolver = builtins();
  ModelUnderTest m(fc_def(f, &q, &unused), resolver);
  ASSERT_TRUE(m.ready()) << m.messages();
  const std::vector<float> input = {1.f, -2.f, 0.5f, 3.f};
  EXPECT_EQ(m.run(input), hybrid_reference(input, 1, cols, q, units, scales, {}, kTfliteActNone));
}

// Each case starts from a valid model with 2 units and 3 columns, changes one thing, and expects
// Prepare to fail with a given message.
TEST(FullyConnectedTest, RefusesWhatItDoesNotCompute) {
  struct Case {
    const char* name;
    int8_t weight_type;
    // Edits the finished definition, which allows combinations that FcModel cannot express, such
    // as a bias of the wrong length.
    std::function<void(TfliteModelDef*)> change;
    const char* message;
  };
  const Case cases[] = {
      {"tanh on float weights", kTfliteFloat32,
       [](TfliteModelDef* s) { s->operators[0].options.fused_activation_function = kTfliteActTanh; },
       "params->activation == kTfLiteActRelu6 was not true."},
      {"bias size", kTfliteFloat32,
       [](TfliteModelDef* s) {
         // The definition already holds input, weights and output, so the added bias gets index 3.
         // Its single value conflicts with the 2 units.
         s->tensors.push_back(
             {"bias", {1}, kTfliteFloat32, tflite_bytes(std::vector<float>{1.f}), false, {}, -1});
         s->operators[0].inputs.push_back(3);
       },
       "static_cast<int>(NumElements(bias)) != num_units (1 != 2)"},
      {"weights rank", kTfliteFloat32, [](TfliteModelDef* s) { s->tensors[1].shape = {2, 3, 1}; },
       "NumDimensions(weights) != 2 (3 != 2)"},
      {"shuffled weights", kTfliteInt8,
       [](TfliteModelDef* s) { s->operators[0].options.weights_format = 1; },
       "params->weights_format != kTfLiteFullyConnectedWeightsFormatDefault (1 != 0)"},
      {"asymmetric inputs", kTfliteInt8,
       [](TfliteModelDef* s) { s->operators[0].options.asymmetric_quantize_inputs = true; },
       "!params->asymmetric_quantize_inputs was not true."},
  };
  auto resolver = builtins();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int8_t> q;
    float scale;
    FcModel f{{1, 3}, 2, 3, ramp(6, -1.f, 0.5f), {}, kTfliteActNone, c.weight_type, false, {}, 1};
    TfliteModelDef def = fc_def(f, &q, &scale);
    c.change(&def);
    ModelUnderTest m(def, resolver);
    EXPECT_FALSE(m.ready());
    // Including the node line that follows ties the failure to the preparation of this operator,
    // not to some other step of loading.
    EXPECT_NE(m.messages().find(std::string(c.message) +
                                "\nNode number 0 (FULLY_CONNECTED) failed to prepare.\n"),
              std::string::npos)
        << m.messages();
  }
}

}  // namespace
}  // namespace voxlet
