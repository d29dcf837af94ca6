// One evaluation = one stacked window of 40 features through the model of
// representative_hotword_model (Svdf3D 1x128 M8, 2x128 M8 rank 2, 2x96 M16
// rank 2, 1x64 M32; FULLY_CONNECTED 64 -> 3; SOFTMAX), as a type-2 network
// evaluates it: write the input tensor, invoke, read the output. The
// HotwordNetwork cases run the same model as a type-2 network through
// neural_net_evaluate (feature conversion, invoke, saturated scores, fixed
// softmax).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "compat/tflite/testing/tflite_writer.h"
#include "qax/tflite/kernels/testing/hotword_model.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model.h"
#include "voxlet/base/arena.h"
#include "voxlet/nn/custom_op_resolver.h"
#include "voxlet/nn/neural_net.h"

namespace {

void BM_HotwordModel(benchmark::State& state, bool quantized) {
  // FlatBufferModel reads this buffer in place without copying it. Declared first, it is destroyed
  // last, after the interpreter and the model that point into it.
  voxlet::AlignedBytes bytes(voxlet::tflite_model_write(
      voxlet::hotword_model_def(voxlet::representative_hotword_model(quantized))));
  auto model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
  voxlet::HotwordSpeakerIdCustomOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  // The order matters: the model is checked before it is dereferenced, and the interpreter exists
  // before its tensors are allocated. The tensor pointers fetched below are valid only after
  // AllocateTensors succeeds.
  if (model == nullptr || tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    state.SkipWithError("the model does not build");
    return;
  }
  float* input = interpreter->typed_input_tensor<float>(0);
  const float* output = interpreter->typed_output_tensor<float>(0);
  std::vector<float> frames(40 * 64);
  // 64 windows of 40 values, each a multiple of 0.02 from 0 to 2; for example i = 3 gives 111 %
  // 101 = 10, hence 0.2.
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = 0.02f * static_cast<float>((i * 37) % 101);
  size_t frame = 0;
  float sink = 0.f;
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) input[i] = frames[frame * 40 + i];
    // Wraps from window 63 back to 0, so the input varies between calls without generating data
    // inside the timed loop.
    frame = (frame + 1) % 64;
    interpreter->Invoke();
    sink += output[0];
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(quantized ? "int8 weights (hybrid)" : "float weights");
}

// The second argument becomes the case name suffix and the third is passed as quantized, giving
// BM_HotwordModel/float and BM_HotwordModel/hybrid.
BENCHMARK_CAPTURE(BM_HotwordModel, float, false);
BENCHMARK_CAPTURE(BM_HotwordModel, hybrid, true);

void BM_HotwordNetwork(benchmark::State& state, bool quantized) {
  voxlet::AlignedBytes bytes(voxlet::tflite_model_write(
      voxlet::hotword_model_def(voxlet::representative_hotword_model(quantized))));
  // These two entries carry only output scales; the weights come from the external model. Zeroing
  // the structs first leaves every field not assigned below at zero or null.
  voxlet::LayerConfig layers[2];
  memset(layers, 0, sizeof layers);
  layers[0].output_scale = 256;
  layers[1].output_scale = 512;
  voxlet::NeuralNetConfig config;
  memset(&config, 0, sizeof config);
  config.num_layers = 2;
  config.layers = layers;
  config.model_type = voxlet::kModelTypeTflite;
  config.external_model_size = static_cast<int32_t>(bytes.size());
  // The config points into bytes rather than owning a copy, so bytes is kept alive until the
  // network has been released.
  config.external_model = reinterpret_cast<const uint8_t*>(bytes.data());
  config.model_output_scale = 4096.f;
  config.output_function = voxlet::kOutputFixedSoftmax;
  voxlet::Arena arena;
  voxlet::arena_init_heap(&arena);
  // The state is built from the data, so a failure in either step leaves net null and the single
  // check below covers both.
  voxlet::NeuralNetData* data = voxlet::neural_net_data_alloc(1, &config, nullptr, &arena);
  voxlet::NeuralNetState* net =
      data != nullptr ? voxlet::neural_net_state_alloc(nullptr, data, &arena) : nullptr;
  if (net == nullptr) {
    state.SkipWithError("the network does not build");
  } else {
    std::vector<int16_t> frames(40 * 64);
    for (size_t i = 0; i < frames.size(); ++i) {
      // Integer inputs from 0 to 500 in the same pattern as the float benchmark: i = 3 gives 5 *
      // 10 = 50.
      frames[i] = static_cast<int16_t>(5 * ((i * 37) % 101));
    }
    size_t frame = 0;
    uint32_t sink = 0;
    for (auto _ : state) {
      const uint16_t* out = voxlet::neural_net_evaluate(frames.data() + frame * 40, data, net);
      frame = (frame + 1) % 64;
      sink += out[0];
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(quantized ? "int8 weights (hybrid)" : "float weights");
  }
  // Releases run in reverse order of creation, with the arena last because the state and data were
  // allocated from it. The failure branch also comes through here instead of returning early.
  voxlet::neural_net_state_release(net);
  voxlet::neural_net_data_release(data);
  voxlet::arena_release(&arena);
}

BENCHMARK_CAPTURE(BM_HotwordNetwork, float, false);
BENCHMARK_CAPTURE(BM_HotwordNetwork, hybrid, true);

}  // namespace

BENCHMARK_MAIN();
