// One evaluation = one stacked window of 40 features through the model of
// representative_hotword_model (Svdf3D 1x128 M8, 2x128 M8 rank 2, 2x96 M16
// rank 2, 1x64 M32; FULLY_CONNECTED 64 -> 3; SOFTMAX), as a type-2 network
// evaluates it: write the input tensor, invoke, read the output.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "compat/tflite/testing/tflite_writer.h"
#include "qax/tflite/kernels/testing/hotword_model.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model.h"
#include "voxlet/nn/custom_op_resolver.h"

namespace {

void BM_HotwordModel(benchmark::State& state, bool quantized) {
  voxlet::AlignedBytes bytes(voxlet::tflite_model_write(
      voxlet::hotword_model_def(voxlet::representative_hotword_model(quantized))));
  auto model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
  voxlet::HotwordSpeakerIdCustomOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (model == nullptr || tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    state.SkipWithError("the model does not build");
    return;
  }
  float* input = interpreter->typed_input_tensor<float>(0);
  const float* output = interpreter->typed_output_tensor<float>(0);
  std::vector<float> frames(40 * 64);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = 0.02f * static_cast<float>((i * 37) % 101);
  size_t frame = 0;
  float sink = 0.f;
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) input[i] = frames[frame * 40 + i];
    frame = (frame + 1) % 64;
    interpreter->Invoke();
    sink += output[0];
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(quantized ? "int8 weights (hybrid)" : "float weights");
}

BENCHMARK_CAPTURE(BM_HotwordModel, float, false);
BENCHMARK_CAPTURE(BM_HotwordModel, hybrid, true);

}  // namespace

BENCHMARK_MAIN();
