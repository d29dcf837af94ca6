// Model reading, interpreter building, memory and error reporting of the
// compact runtime, on models written with the .tflite writer.
#include "tensorflow/lite/interpreter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compat/tflite/testing/model_under_test.h"
#include "compat/tflite/testing/tflite_writer.h"
#include "tensorflow/lite/kernels/kernel_util.h"
#include "tensorflow/lite/model.h"

namespace voxlet {
namespace {

// in [1, 3] -> FULLY_CONNECTED (weights [2, 3], bias [2], RELU) -> out [1, 2]
TfliteModelDef fc_model() {
  // Other tests edit this model by position: tensor 0 is the input, 1 the weights, 2 the bias, 3
  // the output, and the one operator has index 0. Reordering the pushes would change what those
  // edits hit.
  TfliteModelDef def;
  def.description = "one fully connected layer";
  def.tensors.push_back({"in", {1, 3}, kTfliteFloat32, {}, false, {}, -1});
  def.tensors.push_back({"weights", {2, 3}, kTfliteFloat32,
                          tflite_bytes(std::vector<float>{1, 2, 3, -1, -2, -3}), false, {}, -1});
  def.tensors.push_back({"bias", {2}, kTfliteFloat32, tflite_bytes(std::vector<float>{0.5f, 1}),
                          false, {}, -1});
  def.tensors.push_back({"out", {1, 2}, kTfliteFloat32, {}, false, {}, -1});
  TfliteOperatorDef fc;
  fc.builtin_code = kTfliteFullyConnected;
  fc.inputs = {0, 1, 2};
  fc.outputs = {3};
  fc.options.type = kTfliteFullyConnectedOptions;
  fc.options.fused_activation_function = kTfliteActRelu;
  def.operators.push_back(fc);
  def.inputs = {0};
  def.outputs = {3};
  return def;
}

tflite::MutableOpResolver builtins() {
  tflite::MutableOpResolver resolver;
  add_builtin_kernels(&resolver);
  return resolver;
}

TEST(InterpreterTest, ReadsTensorsAndRunsTheGraph) {
  auto resolver = builtins();
  ModelUnderTest m(fc_model(), resolver);
  ASSERT_TRUE(m.ready()) << m.messages();
  tflite::Interpreter* in = m.interpreter();
  EXPECT_EQ(in->inputs(), std::vector<int>{0});
  EXPECT_EQ(in->outputs(), std::vector<int>{3});
  EXPECT_STREQ(in->GetInputName(0), "in");
  EXPECT_STREQ(in->GetOutputName(0), "out");
  EXPECT_EQ(in->nodes_size(), 1u);
  const TfLiteTensor* weights = in->tensor(1);
  EXPECT_EQ(weights->type, kTfLiteFloat32);
  EXPECT_EQ(weights->allocation_type, kTfLiteMmapRo);
  EXPECT_EQ(weights->bytes, 24u);
  EXPECT_EQ(weights->data.f[5], -3.f);
  EXPECT_TRUE(TfLiteIntArrayEqualsArray(weights->dims, 2, std::vector<int>{2, 3}.data()));
  EXPECT_EQ(in->tensor(0)->allocation_type, kTfLiteArenaRw);
  // The arena start and every slice offset are multiples of 16, so the address of a placed tensor
  // is one too.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(in->tensor(0)->data.raw) % 16, 0u);
  EXPECT_EQ(in->tensor(99), nullptr);
  EXPECT_EQ(in->typed_input_tensor<int32_t>(0), nullptr);  // wrong element type
  ASSERT_NE(in->typed_input_tensor<float>(0), nullptr);

  // 1*1 + 2*0 + 3*2 + 0.5 = 7.5; the second unit is negative and RELU makes it 0.
  EXPECT_EQ(m.run({1, 0, 2}), (std::vector<float>{7.5f, 0.f}));
  EXPECT_EQ(m.invoke_status(), kTfLiteOk);
  EXPECT_EQ(m.messages(), "");
}

TEST(InterpreterTest, QuantizationParametersAndVariables) {
  TfliteModelDef def;
  TfliteTensorDef q{"q", {2, 2}, kTfliteInt8, tflite_bytes(std::vector<int8_t>{1, -2, 3, -4}),
                     false, {{0.25f}, {0}, 0}, -1};
  TfliteTensorDef per_axis{"per_axis", {2, 2}, kTfliteInt8,
                            tflite_bytes(std::vector<int8_t>{1, 2, 3, 4}), false,
                            {{0.5f, 2.f}, {0, 0}, 0}, -1};
  TfliteTensorDef state{"state", {2, 3}, kTfliteFloat32, {}, true, {}, -1};
  // A zero point other than 0 tells the INT8 fill apart from the plain zero fill.
  TfliteTensorDef state8{"state8", {4}, kTfliteInt8, {}, true, {{1.f}, {5}, 0}, -1};
  def.tensors = {q, per_axis, state, state8};
  auto resolver = builtins();
  ModelUnderTest m(def, resolver);
  ASSERT_TRUE(m.ready()) << m.messages();
  tflite::Interpreter* in = m.interpreter();

  const TfLiteTensor* t = in->tensor(0);
  EXPECT_EQ(t->type, kTfLiteInt8);
  EXPECT_EQ(t->params.scale, 0.25f);
  EXPECT_EQ(t->quantization.type, kTfLiteAffineQuantization);
  // With two scales the single legacy scale can't describe the tensor, so it stays 0 and both
  // scales are read from the affine parameters.
  const TfLiteTensor* p = in->tensor(1);
  EXPECT_EQ(p->params.scale, 0.f);  // legacy parameters only for a single scale
  const auto* affine = static_cast<const TfLiteAffineQuantization*>(p->quantization.params);
  ASSERT_EQ(affine->scale->size, 2);
  EXPECT_EQ(affine->scale->data[1], 2.f);

  EXPECT_EQ(in->variables(), (std::vector<int>{2, 3}));
  // These pointers stay usable to the end of the test, since the model has no kernels that could
  // add tensors and so move the interpreter's tensor vector.
  TfLiteTensor* v = in->tensor(2);
  TfLiteTensor* v8 = in->tensor(3);
  EXPECT_EQ(v->allocation_type, kTfLiteArenaRwPersistent);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v->data.f[i], 0.f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v8->data.int8[i], 5);  // the zero point
  // Overwrites both variables first, with 1 to 6 in the floats and 127 in the INT8 bytes, so the
  // checks after the reset can't pass on old contents.
  for (int i = 0; i < 6; ++i) v->data.f[i] = 1.f + i;
  memset(v8->data.int8, 0x7f, 4);
  ASSERT_EQ(in->ResetVariableTensors(), kTfLiteOk);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v->data.f[i], 0.f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v8->data.int8[i], 5);
  // A second allocation keeps the layout and clears the variables again.
  v->data.f[0] = 3.f;
  // The plan is unchanged, so the same block is reused without fresh zeros; the 3 written above
  // can only vanish through the reset at the end of AllocateTensors.
  ASSERT_EQ(in->AllocateTensors(), kTfLiteOk);
  EXPECT_EQ(v->data.f[0], 0.f);
}

// The step that must refuse the model; the ones before it must succeed.
enum class Stage { kLoad, kBuild, kAllocate };

// One way to spoil the good model: change edits a fresh definition, and message is the text that
// the collected reports must end with.
struct RefusalCase {
  const char* name;
  std::function<void(TfliteModelDef*)> change;
  Stage stage;
  const char* message;
};

// Runs a table of small edits to fc_model and checks both the step that refuses the model and the
// wording of the report. Rules about tensors, indices and writers are enforced while building; an
// unknown custom operator and a wrong input type come out only when the nodes are prepared.
TEST(InterpreterTest, RefusesBrokenModelsWithAMessage) {
  // Some numbers behind the cases: shape {2, 4} needs 8 x 4 = 32 bytes, but the weights still have
  // 24. 65536 x 65536 is 2^32 elements, which would wrap to 0 in 32-bit arithmetic. One scale
  // without a zero point gives unequal counts. Adding a copy of operator 0 makes a second writer
  // for tensor 3.
  const RefusalCase cases[] = {
      {"schema version", [](TfliteModelDef* s) { s->version = 2; }, Stage::kBuild,
       "Model provided is schema version 2 not equal to supported version 3.\n"},
      {"buffer out of range", [](TfliteModelDef* s) { s->tensors[1].buffer = 9; },
       Stage::kBuild, "Tensor 1 specifies out of range buffer 9 (only 3 buffers).\n"},
      {"variable with data", [](TfliteModelDef* s) { s->tensors[2].is_variable = true; },
       Stage::kBuild,
       "Tensor 2 is a variable tensor with buffer or external buffer. It's not supported now.\n"},
      {"data size", [](TfliteModelDef* s) { s->tensors[1].shape = {2, 4}; }, Stage::kBuild,
       "Tensor 1 has 24 bytes of data for 8 elements of type FLOAT32.\n"},
      {"negative dimension", [](TfliteModelDef* s) { s->tensors[0].shape = {1, -3}; },
       Stage::kBuild, "Tensor 0 has a negative dimension or too many elements.\n"},
      {"huge tensor", [](TfliteModelDef* s) { s->tensors[0].shape = {65536, 65536}; },
       Stage::kBuild, "Tensor 0 has a negative dimension or too many elements.\n"},
      {"unknown tensor type", [](TfliteModelDef* s) { s->tensors[0].type = 60; }, Stage::kBuild,
       "Unsupported data type 60 in tensor 0.\n"},
      {"zero points", [](TfliteModelDef* s) { s->tensors[1].quantization.scale = {1.f}; },
       Stage::kBuild, "Tensor 1 has 1 scales but a different number of zero points.\n"},
      {"operator tensor index", [](TfliteModelDef* s) { s->operators[0].inputs[0] = 4; },
       Stage::kBuild, "Invalid tensor index in operator 0.\n"},
      {"subgraph tensor index", [](TfliteModelDef* s) { s->outputs = {7}; }, Stage::kBuild,
       "Invalid tensor index in the subgraph's inputs or outputs.\n"},
      {"constant input", [](TfliteModelDef* s) { s->inputs = {0, 1}; }, Stage::kBuild,
       "Subgraph input tensor 1 is a constant or a variable.\n"},
      {"writes a constant", [](TfliteModelDef* s) { s->operators[0].outputs = {2}; },
       Stage::kBuild,
       "Operator 0 writes tensor 2, which is constant, variable, a subgraph input, or read or "
       "written by an earlier operator.\n"},
      {"writes its own input",
       [](TfliteModelDef* s) {
         // Tensor 3 is already the operator's output; as its first input too, it would be read and
         // written by the same operator.
         s->operators[0].inputs[0] = 3;
         s->inputs = {};
       },
       Stage::kBuild,
       "Operator 0 writes tensor 3, which is constant, variable, a subgraph input, or read or "
       "written by an earlier operator.\n"},
      {"two writers", [](TfliteModelDef* s) { s->operators.push_back(s->operators[0]); },
       Stage::kBuild,
       "Operator 1 writes tensor 3, which is constant, variable, a subgraph input, or read or "
       "written by an earlier operator.\n"},
      {"unregistered builtin",
       [](TfliteModelDef* s) { s->operators[0].builtin_code = 3; }, Stage::kBuild,
       "Didn't find op for builtin opcode 'CONV_2D' version '1'. An older version of this builtin "
       "might be supported. Are you using an old TFLite binary with a newer model?\n"
       "Registration failed.\n"},
      {"unnamed builtin", [](TfliteModelDef* s) { s->operators[0].builtin_code = 300; },
       Stage::kBuild,
       "Didn't find op for builtin opcode '300' version '1'. An older version of this builtin "
       "might be supported. Are you using an old TFLite binary with a newer model?\n"
       "Registration failed.\n"},
      {"unregistered version", [](TfliteModelDef* s) { s->operators[0].version = 4; },
       Stage::kBuild,
       "Didn't find op for builtin opcode 'FULLY_CONNECTED' version '4'. An older version of "
       "this builtin might be supported. Are you using an old TFLite binary with a newer "
       "model?\nRegistration failed.\n"},
      {"custom without a name",
       [](TfliteModelDef* s) { s->operators[0].builtin_code = kTfliteCustom; }, Stage::kBuild,
       "Operator with CUSTOM builtin_code has no custom_code.\n"},
      {"unregistered custom",
       [](TfliteModelDef* s) {
         // The build accepts an unknown custom operator, so the refusal comes from
         // AllocateTensors, which reports the missing operator first and then the node that
         // failed.
         s->operators[0].builtin_code = kTfliteCustom;
         s->operators[0].custom_code = "Conv3D";
       },
       Stage::kAllocate,
       "Encountered unresolved custom op: Conv3D.\n"
       "See instructions: https://www.tensorflow.org/lite/guide/ops_custom \n"
       "Node number 0 (Conv3D) failed to prepare.\n"},
      {"lstm without options",
       [](TfliteModelDef* s) {
         s->operators[0].builtin_code = kTfliteLstm;
         s->operators[0].options = {};
       },
       Stage::kBuild, "No valid LSTM builtin options exist\n"},
      {"kernel prepare fails", [](TfliteModelDef* s) { s->tensors[0].type = kTfliteInt32; },
       Stage::kAllocate,
       "input->type != kTfLiteFloat32 (INT32 != FLOAT32)\n"
       "Node number 0 (FULLY_CONNECTED) failed to prepare.\n"},
  };
  auto resolver = builtins();
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TfliteModelDef def = fc_model();
    c.change(&def);
    ModelUnderTest m(def, resolver);
    // Reaching kAllocate means that loading and building both worked; kBuild means that only
    // loading did. No case may end ready to run.
    EXPECT_EQ(m.loaded(), c.stage != Stage::kLoad);
    EXPECT_EQ(m.built(), c.stage == Stage::kAllocate);
    EXPECT_FALSE(m.ready());
    const std::string& text = m.messages();
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap around.
    // Only the end is compared, so earlier reports don't disturb a case.
    ASSERT_GE(text.size(), strlen(c.message)) << text;
    EXPECT_EQ(text.substr(text.size() - strlen(c.message)), c.message);
  }
}

TEST(InterpreterTest, RefusesBytesThatAreNotAModel) {
  auto resolver = builtins();
  std::vector<uint8_t> good = tflite_model_write(fc_model());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> wrong_id = good;
  // A FlatBuffer starts with a 4-byte root offset, followed by the 4-byte file identifier.
  memcpy(wrong_id.data() + 4, "ABCD", 4);
  std::vector<uint8_t> bad_root = good;
  // Offsets are little-endian, so these two low bytes make the root offset at least 0xFFF0 =
  // 65520, past the end of this small model.
  bad_root[0] = 0xF0;
  bad_root[1] = 0xFF;
  const Case cases[] = {
      {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 7),
       "The model is too short (7 bytes) to be a TensorFlow Lite model.\n"},
      {"identifier", wrong_id, "Model provided has model identifier 'ABCD', should be 'TFL3'\n"},
      {"root offset", bad_root, "The model is not a valid Flatbuffer buffer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelUnderTest m(c.bytes, resolver);
    EXPECT_FALSE(m.loaded());
    EXPECT_EQ(m.messages(), c.message);
  }

  // Scalars are read in place: the bytes must be 4-byte aligned.
  AlignedBytes storage;
  // The model moves up by one byte inside the storage, so storage.data() + 1 points at intact
  // model bytes. Their alignment is then the only reason left for a refusal.
  std::vector<uint8_t> shifted(good.size() + 1);
  memcpy(shifted.data() + 1, good.data(), good.size());
  storage.assign(shifted.data(), shifted.size());
  CapturingReporter reporter;
  EXPECT_EQ(tflite::FlatBufferModel::BuildFromBuffer(storage.data() + 1, good.size(), &reporter),
            nullptr);
  EXPECT_EQ(reporter.text(), "The supplied buffer is not 4-bytes aligned\n");
}

// Every prefix and every single-bit change of a valid model either fails
// cleanly or gives a working interpreter (sanitizer builds check the "cleanly").
TEST(InterpreterTest, DamagedModelsFailCleanlyOrWork) {
  auto resolver = builtins();
  const std::vector<uint8_t> good = tflite_model_write(fc_model());
  // Sets no expectations: a refused model and a failing Invoke both pass. What the test catches is
  // a crash or a sanitizer report.
  auto exercise = [&](const std::vector<uint8_t>& bytes) {
    ModelUnderTest m(bytes, resolver);
    if (m.ready()) {
      // A damaged model can still load with other inputs or sizes than those of fc_model, so the
      // loop asks the interpreter for the count and the byte sizes instead of assuming them.
      for (size_t k = 0; k < m.interpreter()->inputs().size(); ++k) {
        TfLiteTensor* t = m.interpreter()->input_tensor(k);
        if (t->data.raw != nullptr) memset(t->data.raw, 0, t->bytes);
      }
      m.interpreter()->Invoke();
    }
  };
  for (size_t n = 0; n < good.size(); ++n) {
    exercise(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
  }
  for (size_t i = 0; i < good.size(); ++i) {
    // The masks flip the lowest, the fifth and the top bit, each on a fresh copy, so a model
    // carries one flipped bit at a time and each byte gives 3 models.
    for (uint8_t bit : {0x01, 0x10, 0x80}) {
      std::vector<uint8_t> bytes = good;
      bytes[i] ^= bit;
      exercise(bytes);
    }
  }
}

// Builds by hand and leaves out AllocateTensors, so invokable_ is still false from construction
// and Invoke must refuse without running a kernel.
TEST(InterpreterTest, InvokeNeedsAllocatedTensors) {
  auto resolver = builtins();
  // Declared before the model and the interpreter, and so destroyed after them: the constant
  // tensors point into these bytes, and errors go through the reporter.
  AlignedBytes bytes(tflite_model_write(fc_model()));
  CapturingReporter reporter;
  auto model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(), &reporter);
  ASSERT_NE(model, nullptr);
  std::unique_ptr<tflite::Interpreter> interpreter;
  ASSERT_EQ(tflite::InterpreterBuilder(*model, resolver)(&interpreter), kTfLiteOk);
  EXPECT_EQ(interpreter->Invoke(), kTfLiteError);
  EXPECT_EQ(reporter.text(), "Invoke called on model that is not ready.\n");
}

TEST(InterpreterTest, DefaultReporterWritesToStandardError) {
  testing::internal::CaptureStderr();
  // The format has neither prefix nor newline, so the captured text shows that the reporter puts
  // "ERROR: " in front and ends the line.
  tflite::DefaultErrorReporter()->Report("Node number %d (%s) failed to prepare.", 2, "SVDF");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Node number 2 (SVDF) failed to prepare.\n");
}

// Lookups match the whole key, operator or name together with version. There is no fallback to a
// nearby version or to another letter case.
TEST(OpResolverTest, VersionsMatchExactly) {
  tflite::MutableOpResolver resolver;
  TfLiteRegistration r = {};
  // Covers versions 1 to 2, both ends included, so 0 and 3 below find nothing.
  resolver.AddBuiltin(tflite::BuiltinOperator_SOFTMAX, &r, 1, 2);
  resolver.AddCustom("Svdf3D", &r);
  resolver.AddBuiltin(tflite::BuiltinOperator_SVDF, nullptr);  // ignored
  EXPECT_EQ(resolver.FindOp(tflite::BuiltinOperator_SOFTMAX, 0), nullptr);
  ASSERT_NE(resolver.FindOp(tflite::BuiltinOperator_SOFTMAX, 2), nullptr);
  // r is all zeros, so the 25 and the 2 were filled in by the resolver for the entry it returns.
  EXPECT_EQ(resolver.FindOp(tflite::BuiltinOperator_SOFTMAX, 2)->builtin_code, 25);
  EXPECT_EQ(resolver.FindOp(tflite::BuiltinOperator_SOFTMAX, 2)->version, 2);
  EXPECT_EQ(resolver.FindOp(tflite::BuiltinOperator_SOFTMAX, 3), nullptr);
  EXPECT_EQ(resolver.FindOp(tflite::BuiltinOperator_SVDF, 1), nullptr);
  const TfLiteRegistration* custom = resolver.FindOp("Svdf3D", 1);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->builtin_code, 32);
  EXPECT_STREQ(custom->custom_name, "Svdf3D");
  EXPECT_EQ(resolver.FindOp("Svdf3D", 2), nullptr);
  EXPECT_EQ(resolver.FindOp("svdf3d", 1), nullptr);
}

TEST(CommonTest, IntArrays) {
  TfLiteIntArray* a = TfLiteIntArrayCreate(2);
  a->data[0] = 3;
  a->data[1] = 4;
  TfLiteIntArray* b = TfLiteIntArrayCopy(a);
  EXPECT_TRUE(TfLiteIntArrayEqual(a, b));
  b->data[1] = 5;
  EXPECT_FALSE(TfLiteIntArrayEqual(a, b));
  // A null array equals another null but not a real array, and it matches a plain array of length
  // 0.
  EXPECT_FALSE(TfLiteIntArrayEqual(a, nullptr));
  EXPECT_TRUE(TfLiteIntArrayEqual(nullptr, nullptr));
  EXPECT_TRUE(TfLiteIntArrayEqualsArray(nullptr, 0, nullptr));
  EXPECT_EQ(TfLiteIntArrayCopy(nullptr), nullptr);
  EXPECT_EQ(TfLiteIntArrayCreate(-1), nullptr);
  TfLiteIntArrayFree(a);
  TfLiteIntArrayFree(b);
  EXPECT_STREQ(TfLiteTypeGetName(kTfLiteFloat32), "FLOAT32");
  EXPECT_STREQ(TfLiteTypeGetName(kTfLiteFloat64), "FLOAT64");
  // The failure mark must differ from null, so that a kernel's init can return null without
  // signalling a failure.
  EXPECT_NE(TfLiteKernelInitFailed(), nullptr);
}

}  // namespace
}  // namespace voxlet
