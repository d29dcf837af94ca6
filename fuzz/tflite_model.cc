// Fuzz target of TensorFlow Lite models: whatever the bytes, loading,
// building an interpreter with the library's resolver, allocating, invoking
// and resetting must fail cleanly or work.
//
// Every input is used three ways:
//   1. as a model file of its own;
//   2. as edits of a valid model: one of a fixed set (float and hybrid
//      FULLY_CONNECTED, SVDF, LSTM, SOFTMAX and a hotword-style Svdf3D
//      network) picked by the first byte, then (second byte mod 4) records of
//      three bytes (position low, position high, value) XORed into the file:
//      few enough that the damage often passes the verifier;
//   3. as the custom options (FlexBuffers) of an Svdf3D node.
// The model files of 1 and 2 also go through the network engine as the
// external_model of a type-2 network (data, two states, evaluations, a reset,
// release), with the conversion scales and the output function taken from
// the seed.
// Inputs of the interpreters come from a generator seeded by the bytes, with
// all-zero, tiny and large values. Interpreters whose read-write tensors
// exceed 1 MiB are built and allocated but not invoked (time bound).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "compat/tflite/testing/tflite_writer.h"
#include "qax/tflite/kernels/svdf_3d.h"
#include "qax/tflite/kernels/testing/hotword_model.h"
#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model.h"
#include "voxlet/base/arena.h"
#include "voxlet/nn/custom_op_resolver.h"
#include "voxlet/nn/neural_net.h"

namespace {

using namespace voxlet;  // the writer's names

class SilentReporter : public tflite::ErrorReporter {
 public:
  int Report(const char*, va_list) override { return 0; }
};

uint32_t next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// Runs the model (when it builds); true when it built and is small enough to
// be run again through the network engine.
bool run_model(const uint8_t* bytes, size_t size, uint32_t seed) {
  static SilentReporter reporter;
  static HotwordSpeakerIdCustomOpResolver resolver;
  AlignedBytes model_bytes;
  model_bytes.assign(bytes, size);
  auto model = tflite::FlatBufferModel::BuildFromBuffer(model_bytes.data(), model_bytes.size(),
                                                         &reporter);
  if (model == nullptr) return false;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk) return false;
  if (interpreter->AllocateTensors() != kTfLiteOk) return false;
  // Harness bound: a valid model with huge read-write tensors (a
  // FULLY_CONNECTED over millions of rows) is allocated but not run, to keep
  // each input fast under the sanitizers.
  size_t planned = 0;
  for (size_t i = 0; i < interpreter->tensors_size(); ++i) {
    const TfLiteTensor* t = interpreter->tensor(static_cast<int>(i));
    if (t->allocation_type == kTfLiteArenaRw || t->allocation_type == kTfLiteArenaRwPersistent) {
      planned += t->bytes;
    }
  }
  if (planned > (size_t{1} << 20)) return false;
  uint32_t state = seed;
  for (int round = 0; round < 4; ++round) {
    if (round == 2) interpreter->ResetVariableTensors();
    for (size_t k = 0; k < interpreter->inputs().size(); ++k) {
      TfLiteTensor* t = interpreter->input_tensor(k);
      if (t == nullptr || t->data.raw == nullptr) continue;
      if (t->type != kTfLiteFloat32) {
        memset(t->data.raw, static_cast<int>(next(&state) & 0xFF), t->bytes);
        continue;
      }
      const uint32_t kind = next(&state) % 4;
      // Patterned values at the start, zeros after: huge tensors stay cheap.
      memset(t->data.raw, 0, t->bytes);
      for (size_t i = 0; i < t->bytes / sizeof(float) && i < 4096; ++i) {
        float v = static_cast<float>(static_cast<int32_t>(next(&state) % 2001) - 1000) / 100.f;
        if (kind == 0) v = 0.f;
        if (kind == 1) v *= 1e-30f;
        if (kind == 2) v *= 1e20f;
        t->data.f[i] = v;
      }
    }
    interpreter->Invoke();
  }
  return true;
}

// The bytes as the external_model of a type-2 network. Evaluated only when
// `runnable` (run_model's verdict: the same time bound).
void run_network(const uint8_t* bytes, size_t size, uint32_t seed, bool runnable) {
  if (size > INT32_MAX) return;
  AlignedBytes model_bytes;
  model_bytes.assign(bytes, size);
  uint32_t state = seed ^ 0x9E3779B9u;
  LayerConfig layers[2];
  memset(layers, 0, sizeof layers);
  layers[0].output_scale = static_cast<int32_t>(next(&state) % 600) - 100;
  layers[1].output_scale = static_cast<int32_t>(next(&state) % 5000);
  layers[1].output_dimension = static_cast<int32_t>(next(&state) % 8);
  NeuralNetConfig config;
  memset(&config, 0, sizeof config);
  config.num_layers = 2;
  config.layers = layers;
  config.model_type = kModelTypeTflite;
  config.external_model_size = static_cast<int32_t>(size);
  config.external_model = reinterpret_cast<const uint8_t*>(model_bytes.data());
  const float output_scales[] = {1.f, 32768.f, 1e12f, -3.5f, 0.f};
  config.model_output_scale = output_scales[next(&state) % 5];
  config.output_function = static_cast<int32_t>(next(&state) % 6);

  Arena arena;
  if (!arena_init_heap(&arena)) return;
  NeuralNetData* data = neural_net_data_alloc(1, &config, nullptr, &arena);
  NeuralNetState* states[2] = {nullptr, nullptr};
  if (data != nullptr) {
    for (NeuralNetState*& s : states) s = neural_net_state_alloc(nullptr, data, &arena);
  }
  const int32_t n = data != nullptr ? neural_net_input_size(data) : 0;
  if (runnable && states[0] != nullptr && states[1] != nullptr && n <= 65536) {
    std::vector<int16_t> features(static_cast<size_t>(n));
    for (int round = 0; round < 4; ++round) {
      for (int16_t& f : features) f = static_cast<int16_t>(next(&state) & 0xFFFF);
      if (round == 2) neural_net_state_reset(states[0]);
      neural_net_evaluate(features.data(), data, states[round % 2]);
    }
  }
  for (NeuralNetState* s : states) neural_net_state_release(s);
  neural_net_data_release(data);
  arena_release(&arena);
}

TfliteModelDef one_op(int32_t code, int version, std::vector<TfliteTensorDef> tensors,
                       std::vector<int32_t> inputs, TfliteOptionsDef options) {
  TfliteModelDef def;
  def.tensors = std::move(tensors);
  def.tensors.push_back({"output", {}, kTfliteFloat32, {}, false, {}, -1});
  TfliteOperatorDef op;
  op.builtin_code = code;
  op.version = version;
  op.inputs = std::move(inputs);
  op.outputs = {static_cast<int32_t>(def.tensors.size() - 1)};
  op.options = options;
  def.operators.push_back(op);
  def.inputs = {0};
  def.outputs = op.outputs;
  return def;
}

TfliteTensorDef floats(const char* name, std::vector<int32_t> shape, size_t n) {
  return {name, std::move(shape), kTfliteFloat32, tflite_bytes(hotword_weights(n, 4, 7)), false, {}, -1};
}

TfliteTensorDef int8s(const char* name, std::vector<int32_t> shape, size_t n) {
  float scale = 1.f;
  std::vector<int8_t> q = tflite_quantize_symmetric(hotword_weights(n, 4, 9), &scale);
  return {name, std::move(shape), kTfliteInt8, tflite_bytes(q), false, {{scale}, {0}, 0}, -1};
}

TfliteTensorDef read_write(const char* name, std::vector<int32_t> shape, bool variable = false) {
  return {name, std::move(shape), kTfliteFloat32, {}, variable, {}, -1};
}

std::vector<std::vector<uint8_t>> make_models() {
  std::vector<std::vector<uint8_t>> models;
  TfliteOptionsDef fc;
  fc.type = kTfliteFullyConnectedOptions;
  fc.fused_activation_function = kTfliteActRelu;
  models.push_back(tflite_model_write(one_op(kTfliteFullyConnected, 1,
      {read_write("in", {2, 6}), floats("w", {4, 6}, 24), floats("b", {4}, 4)}, {0, 1, 2}, fc)));
  models.push_back(tflite_model_write(one_op(kTfliteFullyConnected, 3,
      {read_write("in", {2, 6}), int8s("w", {4, 6}, 24)}, {0, 1, -1}, fc)));
  TfliteOptionsDef softmax;
  softmax.type = kTfliteSoftmaxOptions;
  softmax.beta = 1.f;
  models.push_back(tflite_model_write(one_op(kTfliteSoftmax, 1, {read_write("in", {2, 5})}, {0}, softmax)));
  TfliteOptionsDef svdf;
  svdf.type = kTfliteSvdfOptions;
  svdf.rank = 2;
  models.push_back(tflite_model_write(one_op(kTfliteSvdf, 2,
      {read_write("in", {1, 3}), int8s("wf", {4, 3}, 12), int8s("wt", {4, 5}, 20),
       floats("b", {2}, 2), read_write("state", {1, 20}, true)},
      {0, 1, 2, 3, 4}, svdf)));
  TfliteOptionsDef lstm;
  lstm.type = kTfliteLstmOptions;
  lstm.fused_activation_function = kTfliteActTanh;
  lstm.cell_clip = 3.f;
  std::vector<TfliteTensorDef> t = {read_write("in", {1, 3})};
  std::vector<int32_t> in = {0};
  auto add = [&](TfliteTensorDef s) {
    in.push_back(static_cast<int32_t>(t.size()));
    t.push_back(std::move(s));
  };
  for (int k = 1; k <= 4; ++k) add(floats("wx", {4, 3}, 12));
  for (int k = 5; k <= 8; ++k) add(floats("wh", {4, 4}, 16));
  for (int k = 9; k <= 11; ++k) add(floats("peephole", {4}, 4));
  for (int k = 12; k <= 15; ++k) add(floats("bias", {4}, 4));
  in.push_back(-1);
  in.push_back(-1);
  add(read_write("output_state", {1, 4}, true));
  add(read_write("cell_state", {1, 4}, true));
  models.push_back(tflite_model_write(one_op(kTfliteLstm, 1, t, in, lstm)));
  models.push_back(tflite_model_write(hotword_model_def(
      HotwordModelShape{8, {{2, 8, 4, 2}, {1, 6, 3, 3}}, 3, true})));
  return models;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::vector<uint8_t>> models = make_models();
  uint32_t seed = 2166136261u;
  for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;

  android_log::capture_begin();  // the engine's refusals
  // 1. The bytes as a model.
  run_network(data, size, seed, run_model(data, size, seed));
  if (size == 0) {
    android_log::capture_end();
    return 0;
  }

  // 2. Edits of a valid model.
  std::vector<uint8_t> edited = models[data[0] % models.size()];
  const size_t edits = size > 1 ? data[1] % 4 : 0;
  for (size_t i = 2; i + 2 < size && i < 2 + 3 * edits; i += 3) {
    size_t pos = (size_t{data[i]} | (size_t{data[i + 1]} << 8)) % edited.size();
    edited[pos] ^= data[i + 2];
  }
  run_network(edited.data(), edited.size(), seed, run_model(edited.data(), edited.size(), seed));

  // 3. The bytes as Svdf3D options.
  TfliteModelDef def = hotword_model_def(HotwordModelShape{4, {{2, 4, 3, 2}}, 2, false});
  def.operators[0].custom_options.assign(data, data + size);
  std::vector<uint8_t> with_options = tflite_model_write(def);
  run_model(with_options.data(), with_options.size(), seed);
  android_log::capture_end();
  return 0;
}
