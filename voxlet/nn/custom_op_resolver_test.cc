// The library's operator resolver: exactly its five registrations, the
// refusal of other operators, and a hotword-style model through it.
#include "voxlet/nn/custom_op_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/tflite/testing/model_under_test.h"
#include "compat/tflite/testing/tflite_writer.h"
#include "qax/tflite/kernels/testing/hotword_model.h"

namespace voxlet {
namespace {

// Sweeps codes and versions past both ends of the registered ranges, so an added operator or a
// widened range fails here just as a missing one does.
TEST(HotwordSpeakerIdCustomOpResolverTest, ExactlyFiveRegistrations) {
  HotwordSpeakerIdCustomOpResolver resolver;
  struct Range {
    int32_t code;
    int min_version, max_version;
  };
  // Schema codes with their inclusive version ranges: 9 FULLY_CONNECTED, 16 LSTM, 25 SOFTMAX, 27
  // SVDF.
  const Range registered[] = {{9, 1, 3}, {16, 1, 3}, {25, 1, 2}, {27, 1, 2}};
  for (int32_t code = -1; code <= 200; ++code) {
    for (int version = 0; version <= 6; ++version) {
      bool expected = false;
      for (const Range& r : registered) {
        expected |= r.code == code && version >= r.min_version && version <= r.max_version;
      }
      const TfLiteRegistration* found =
          resolver.FindOp(static_cast<tflite::BuiltinOperator>(code), version);
      ASSERT_EQ(found != nullptr, expected) << code << " v" << version;
      if (found != nullptr) {
        EXPECT_EQ(found->builtin_code, code);
        EXPECT_EQ(found->version, version);
      }
    }
  }
  for (int version = 0; version <= 3; ++version) {
    const TfLiteRegistration* svdf_3d = resolver.FindOp("Svdf3D", version);
    ASSERT_EQ(svdf_3d != nullptr, version == 1) << version;
  }
  // A custom operator carries the schema's CUSTOM code, 32, and is told apart by its name alone.
  EXPECT_EQ(resolver.FindOp("Svdf3D", 1)->builtin_code, 32);
  EXPECT_STREQ(resolver.FindOp("Svdf3D", 1)->custom_name, "Svdf3D");
  // Names must match exactly: a change of case or a trailing space finds nothing.
  for (const char* other : {"SVDF", "svdf3d", "Svdf3d", "Svdf3D ", ""}) {
    EXPECT_EQ(resolver.FindOp(other, 1), nullptr) << other;
  }
}

TEST(HotwordSpeakerIdCustomOpResolverTest, RunsAHotwordModelInFloatAndQuantized) {
  HotwordSpeakerIdCustomOpResolver resolver;
  std::vector<std::vector<float>> results;
  // Float runs first, so results[0] is the float output and results[1] the quantized one.
  for (bool quantized : {false, true}) {
    ModelUnderTest m(hotword_model_def(representative_hotword_model(quantized)), resolver);
    ASSERT_TRUE(m.ready()) << m.messages();
    std::vector<float> out;
    for (int step = 0; step < 40; ++step) {
      std::vector<float> features(40);
      // The remainder lies in 0..22, so features span 0 to 1.1; step 1, i 2 gives 13 and thus
      // 0.65. Both models get the same sequence, which makes their final outputs comparable.
      for (int i = 0; i < 40; ++i) features[i] = 0.05f * ((step * 7 + i * 3) % 23);
      out = m.run(features);
      ASSERT_EQ(m.invoke_status(), kTfLiteOk) << m.messages();
    }
    ASSERT_EQ(out.size(), 3u);
    // The three outputs are softmax probabilities, so they add up to 1.
    EXPECT_NEAR(out[0] + out[1] + out[2], 1.f, 1e-5);
    results.push_back(out);
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(results[0][k], results[1][k], 0.05) << k;
}

TEST(HotwordSpeakerIdCustomOpResolverTest, OtherOperatorsGiveNoInterpreter) {
  HotwordSpeakerIdCustomOpResolver resolver;
  TfliteModelDef def = hotword_model_def(representative_hotword_model(false));
  {
    // A built-in operator without a registration: the builder refuses.
    TfliteModelDef s = def;
    // Only the operator code changes, so the flatbuffer still loads and the failure comes from the
    // lookup while the interpreter is built.
    s.operators.back().builtin_code = 44;  // UNIDIRECTIONAL_SEQUENCE_LSTM
    ModelUnderTest m(s, resolver);
    EXPECT_TRUE(m.loaded());
    EXPECT_FALSE(m.built());
    EXPECT_NE(m.messages().find("Didn't find op for builtin opcode 'UNIDIRECTIONAL_SEQUENCE_LSTM' "
                                "version '1'"),
              std::string::npos)
        << m.messages();
  }
  {
    // A registered operator at a version outside its range.
    TfliteModelDef s = def;
    s.operators.back().version = 3;  // SOFTMAX 3 (int16)
    ModelUnderTest m(s, resolver);
    EXPECT_FALSE(m.built());
  }
  {
    // An unknown custom operator: the tensors cannot be allocated.
    TfliteModelDef s = def;
    // An unresolved custom operator does not stop the builder, unlike a built-in one; the error
    // appears at tensor allocation, hence the check of ready() rather than built().
    s.operators[1].custom_code = "Svdf2D";
    ModelUnderTest m(s, resolver);
    EXPECT_FALSE(m.ready());
    EXPECT_NE(m.messages().find("Encountered unresolved custom op: Svdf2D.\n"
                                "See instructions: https://www.tensorflow.org/lite/guide/ops_custom"),
              std::string::npos)
        << m.messages();
  }
  {
    TfliteModelDef s = def;
    // Custom lookups compare the version as well as the name, so a known name with version 2 stays
    // unresolved too.
    s.operators[0].version = 2;  // Svdf3D has version 1 only
    ModelUnderTest m(s, resolver);
    EXPECT_FALSE(m.ready());
  }
}

}  // namespace
}  // namespace voxlet
