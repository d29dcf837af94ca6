// SOFTMAX on one-op models, against exp computed here in double.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "compat/tflite/testing/model_under_test.h"
#include "compat/tflite/testing/tflite_writer.h"

namespace voxlet {
namespace {

// Builds one-op SOFTMAX models and checks their values, the default for missing options and the
// refusal of int8 input. softmax_def supplies the definition, with options, beta and input type as
// variables, and each test loads it into a ModelUnderTest. The output shape is left empty, so the
// kernel has to set it.
TfliteModelDef softmax_def(std::vector<int32_t> shape, bool with_options, float beta,
                             int8_t type = kTfliteFloat32) {
  TfliteModelDef def;
  def.tensors.push_back({"logits", shape, type, {}, false, {}, -1});
  def.tensors.push_back({"probabilities", {}, kTfliteFloat32, {}, false, {}, -1});
  TfliteOperatorDef op;
  op.builtin_code = kTfliteSoftmax;
  op.inputs = {0};
  op.outputs = {1};
  if (with_options) {
    op.options.type = kTfliteSoftmaxOptions;
    op.options.beta = beta;
  }
  def.operators.push_back(op);
  def.inputs = {0};
  def.outputs = {1};
  return def;
}

TEST(SoftmaxTest, RowsAlongTheLastDimension) {
  tflite::MutableOpResolver resolver;
  add_builtin_kernels(&resolver);
  // The second row mixes 80 with small values, so its result is very nearly {0, 0, 1}, while the
  // first row stays spread out.
  const std::vector<float> x = {1.f, 2.f, 3.f, -1.f, 0.f, 80.f};
  for (float beta : {1.f, 0.5f}) {
    ModelUnderTest m(softmax_def({2, 1, 3}, true, beta), resolver);
    ASSERT_TRUE(m.ready()) << m.messages();
    std::vector<float> y = m.run(x);
    EXPECT_EQ(m.output_shape(0), (std::vector<int>{2, 1, 3}));
    for (int r = 0; r < 2; ++r) {
      double mx = std::max(x[3 * r], std::max(x[3 * r + 1], x[3 * r + 2]));
      double sum = 0;
      for (int c = 0; c < 3; ++c) sum += std::exp((x[3 * r + c] - mx) * beta);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(y[3 * r + c], std::exp((x[3 * r + c] - mx) * beta) / sum, 1e-6);
      }
    }
  }
}

TEST(SoftmaxTest, MissingOptionsMeanBetaZeroAndAUniformOutput) {
  tflite::MutableOpResolver resolver;
  add_builtin_kernels(&resolver);
  ModelUnderTest m(softmax_def({4}, false, 0.f), resolver);
  ASSERT_TRUE(m.ready()) << m.messages();
  // Beta 0 makes every exponent zero and every term 1, so each output is 1 / 4. That is exact in
  // float, which allows a plain equality check even with an input of 100.
  EXPECT_EQ(m.run({5.f, -3.f, 0.f, 100.f}), (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}));
}

TEST(SoftmaxTest, OnlyFloat) {
  tflite::MutableOpResolver resolver;
  add_builtin_kernels(&resolver);
  TfliteModelDef def = softmax_def({4}, true, 1.f, kTfliteInt8);
  // Version 2 is the SOFTMAX version TensorFlow Lite uses for int8, so the definition is
  // consistent and the kernel's own type check does the refusing.
  def.operators[0].version = 2;
  ModelUnderTest m(def, resolver);
  EXPECT_FALSE(m.ready());
  EXPECT_NE(m.messages().find("input->type != kTfLiteFloat32 (INT8 != FLOAT32)"),
            std::string::npos)
      << m.messages();
}

}  // namespace
}  // namespace voxlet
