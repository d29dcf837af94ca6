// The writer against the generated reader: every field lands in the slot the
// file format gives it, data is 16-byte aligned, options are FlexBuffers.
#include "compat/tflite/testing/tflite_writer.h"

#include <gtest/gtest.h>

#include "flatbuffers/flexbuffers.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace voxlet {
namespace {

// The model is small but reaches the writer's separate paths: a constant with quantization, a
// variable tensor, an omitted input, builtin and custom options, and a repeated operator. Reading
// goes through generated accessors, so a wrong slot number in the writer shows up as a wrong or
// missing field.
TEST(TfliteWriterTest, FieldsReadBackThroughTheSchema) {
  TfliteModelDef def;
  def.description = "writer test";
  def.tensors.push_back({"x", {1, 3}, kTfliteFloat32, {}, false, {}, -1});
  // The one tensor with data, so its buffer index must be 1, right after the sentinel.
  def.tensors.push_back({"w", {2, 3}, kTfliteInt8, tflite_bytes(std::vector<int8_t>{1, 2, 3, 4, 5, 6}),
                          false, {{0.5f}, {0}, 0}, -1});
  def.tensors.push_back({"s", {1, 8}, kTfliteFloat32, {}, true, {}, -1});
  TfliteOperatorDef svdf;
  svdf.builtin_code = kTfliteSvdf;
  svdf.version = 2;
  svdf.inputs = {0, 1, 1, -1, 2};
  svdf.outputs = {0};
  svdf.options.type = kTfliteSvdfOptions;
  svdf.options.rank = 2;
  svdf.options.fused_activation_function = kTfliteActRelu;
  // builtin_code keeps its default of 32 and options.type stays 0, so this operator gets custom
  // options but no builtin options table.
  TfliteOperatorDef custom;
  custom.custom_code = "Svdf3D";
  custom.custom_options = flexbuffer_map({FlexOption::integer("rank", 3),
                                          FlexOption::string("fused_activation_function", "NONE"),
                                          FlexOption::boolean("float_weights_time_initialized", true)});
  def.operators = {svdf, custom, svdf};
  def.inputs = {0};
  def.outputs = {2};
  std::vector<uint8_t> bytes = tflite_model_write(def);
  // The modulo 16 check below looks at a memory address, so the file itself must start on a
  // 16-byte boundary for the padding inside it to count.
  AlignedBytes aligned(bytes);

  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(aligned.data()), aligned.size());
  // Checks the identifier, offsets and bounds first; the accessors used afterwards do not check
  // bounds, so a failure has to end the test here.
  ASSERT_TRUE(tflite::VerifyModelBuffer(verifier));
  const tflite::Model* model = tflite::GetModel(aligned.data());
  EXPECT_EQ(model->version(), 3u);
  EXPECT_STREQ(model->description()->c_str(), "writer test");
  ASSERT_EQ(model->operator_codes()->size(), 2u);  // the repeated SVDF shares its code
  EXPECT_EQ(model->operator_codes()->Get(0)->builtin_code(), 27);
  // 27 fits the signed byte, so the old and the new field hold the same code.
  EXPECT_EQ(model->operator_codes()->Get(0)->deprecated_builtin_code(), 27);
  EXPECT_EQ(model->operator_codes()->Get(0)->version(), 2);
  EXPECT_EQ(model->operator_codes()->Get(1)->builtin_code(), 32);
  EXPECT_STREQ(model->operator_codes()->Get(1)->custom_code()->c_str(), "Svdf3D");

  const tflite::SubGraph* g = model->subgraphs()->Get(0);
  ASSERT_EQ(g->tensors()->size(), 3u);
  const tflite::Tensor* w = g->tensors()->Get(1);
  EXPECT_EQ(w->type(), tflite::TensorType_INT8);
  EXPECT_STREQ(w->name()->c_str(), "w");
  EXPECT_EQ(w->quantization()->scale()->Get(0), 0.5f);
  ASSERT_EQ(w->buffer(), 1u);
  const auto* data = model->buffers()->Get(1)->data();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data->data()) % 16, 0u);
  EXPECT_EQ(data->Get(5), 6);
  EXPECT_EQ(model->buffers()->Get(0)->data(), nullptr);  // the empty sentinel
  EXPECT_TRUE(g->tensors()->Get(2)->is_variable());

  const tflite::Operator* op = g->operators()->Get(0);
  EXPECT_EQ(op->inputs()->Get(3), -1);
  // The accessor returns null unless the union's type matches, so this covers the type and the
  // table together.
  ASSERT_NE(op->builtin_options_as_SVDFOptions(), nullptr);
  EXPECT_EQ(op->builtin_options_as_SVDFOptions()->rank(), 2);
  EXPECT_EQ(op->builtin_options_as_SVDFOptions()->fused_activation_function(),
            tflite::ActivationFunctionType_RELU);
  const tflite::Operator* c = g->operators()->Get(1);
  EXPECT_EQ(c->opcode_index(), 1u);
  // A FlexBuffer is read from its end, where the root lies, so the exact size matters as much as
  // the pointer.
  auto options = flexbuffers::GetRoot(c->custom_options()->data(), c->custom_options()->size()).AsMap();
  EXPECT_EQ(options["rank"].AsInt32(), 3);
  EXPECT_EQ(options["fused_activation_function"].AsString().str(), "NONE");
  EXPECT_TRUE(options["float_weights_time_initialized"].AsBool());
}

TEST(TfliteWriterTest, SymmetricQuantization) {
  float scale = 0.f;
  // The largest magnitude is 1.27, so the scale is 1.27 / 127 = 0.01 and 0.5 / 0.01 rounds to 50.
  // The scale is compared with a tolerance because 0.01 has no exact float form.
  EXPECT_EQ(tflite_quantize_symmetric({0.5f, -1.27f, 0.f}, &scale), (std::vector<int8_t>{50, -127, 0}));
  EXPECT_FLOAT_EQ(scale, 0.01f);
  // With a range of zero the scale falls back to exactly 1, which avoids dividing zero by zero and
  // overwrites the value left by the first call.
  EXPECT_EQ(tflite_quantize_symmetric({0.f, 0.f}, &scale), (std::vector<int8_t>{0, 0}));
  EXPECT_EQ(scale, 1.f);
}

}  // namespace
}  // namespace voxlet
