// Test and benchmark helper: a streaming hotword-style TensorFlow Lite model
// of Svdf3D layers, a FULLY_CONNECTED layer and SOFTMAX, written with the
// .tflite writer.
//
//   input [1, features] -> Svdf3D (RELU) x layers.size() -> FULLY_CONNECTED
//   [classes, width] -> SOFTMAX -> "output" [1, classes]
//
// Layer k reads the previous layer's output (width = units x channels) split
// into `channels` equal slices. Weights are deterministic pseudo-random
// values scaled by 1/sqrt(fan-in); `quantized` writes int8 weights (the
// hybrid kernels) instead of float32.
#ifndef QAX_TFLITE_KERNELS_TESTING_HOTWORD_MODEL_H_
#define QAX_TFLITE_KERNELS_TESTING_HOTWORD_MODEL_H_

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/tflite/testing/tflite_writer.h"
#include "qax/tflite/kernels/svdf_3d.h"

namespace voxlet {

// Composes a complete streaming model definition from a short description of its layers.
// hotword_model_def walks the layers once, appending tensors and operators while it carries
// forward the index and width of the latest output, which become the next layer's input. A running
// seed gives each constant tensor its own reproducible values from hotword_weights. Operators
// refer to tensors by position in the list, so the order of the appends matters.
struct HotwordSvdf3dLayer {
  int channels;
  int num_filters;
  int memory_size;
  int rank;
};

struct HotwordModelShape {
  int features;
  std::vector<HotwordSvdf3dLayer> layers;
  int classes;
  bool quantized;
};

// Each value is the top 24 bits of the generator state divided by 2^24, shifted to [-0.5, 0.5) and
// scaled. A fan_in of 16 gives a scale of 1.7 / 4 = 0.425, so values lie within about 0.21 of
// zero.
inline std::vector<float> hotword_weights(size_t n, int fan_in, uint32_t seed) {
  std::vector<float> v(n);
  uint32_t state = seed * 2654435761u + 1u;
  // A fan_in of zero or less counts as 1, which avoids dividing by zero.
  const float scale = 1.7f / std::sqrt(static_cast<float>(fan_in > 0 ? fan_in : 1));
  for (size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;  // LCG: reproducible everywhere
    // The low 8 bits are dropped because they repeat with short periods in a generator modulo
    // 2^32; the 24 bits left fit a float exactly.
    v[i] = scale * (static_cast<float>(state >> 8) / 16777216.f - 0.5f);
  }
  return v;
}

// Returns an empty def when a layer's channels do not divide its input.
inline TfliteModelDef hotword_model_def(const HotwordModelShape& shape) {
  TfliteModelDef def;
  def.description = "streaming hotword model";
  const int8_t weight_type = shape.quantized ? kTfliteInt8 : kTfliteFloat32;
  // Appends a constant tensor and returns its index. The caller must pass n equal to the product
  // of dims. With weights false, as for biases, the data stays float32 even in a quantized model,
  // which is what the hybrid kernels take.
  auto constant = [&](const std::string& name, std::vector<int32_t> dims, size_t n, int fan_in,
                      uint32_t seed, bool weights) {
    TfliteTensorDef t{name, std::move(dims), kTfliteFloat32, {}, false, {}, -1};
    std::vector<float> values = hotword_weights(n, fan_in, seed);
    if (weights && shape.quantized) {
      float scale = 1.f;
      t.type = weight_type;
      t.data = tflite_bytes(tflite_quantize_symmetric(values, &scale));
      t.quantization = {{scale}, {0}, 0};
    } else {
      t.data = tflite_bytes(values);
    }
    def.tensors.push_back(t);
    return static_cast<int32_t>(def.tensors.size() - 1);
  };

  def.tensors.push_back({"input", {1, shape.features}, kTfliteFloat32, {}, false, {}, -1});
  int32_t previous = 0;
  int width = shape.features;
  uint32_t seed = 1;
  for (size_t k = 0; k < shape.layers.size(); ++k) {
    const HotwordSvdf3dLayer& l = shape.layers[k];
    // The sign tests come before the remainders, so a zero channel count or rank never reaches a
    // division. A rank that doesn't divide the filter count gives the empty definition too.
    if (l.channels <= 0 || width % l.channels != 0 || l.rank <= 0 || l.num_filters % l.rank != 0) {
      return TfliteModelDef();
    }
    // For the representative model's second layer, a width of 128 over 2 channels gives 64 inputs
    // each, and 128 filters of rank 2 give 64 units, so the next width is 64 x 2 = 128.
    const int input_size = width / l.channels;
    const int units = l.num_filters / l.rank;
    const std::string prefix = "svdf" + std::to_string(k) + "/";
    const size_t cn = static_cast<size_t>(l.channels) * l.num_filters;
    int32_t feature = constant(prefix + "weights_feature", {l.channels, l.num_filters, input_size},
                               cn * input_size, input_size, seed++, true);
    int32_t time = constant(prefix + "weights_time", {l.channels, l.num_filters, l.memory_size},
                            cn * l.memory_size, l.memory_size, seed++, true);
    int32_t bias = constant(prefix + "bias", {units * l.channels},
                            static_cast<size_t>(units) * l.channels, 16, seed++, false);
    // Batch size is fixed at 1. The variable flag keeps the activations between invokes, which is
    // what makes the model streaming.
    def.tensors.push_back({prefix + "activation_state",
                            {l.channels, 1, l.memory_size * l.num_filters}, kTfliteFloat32, {},
                            true, {}, -1});
    int32_t state = static_cast<int32_t>(def.tensors.size() - 1);
    def.tensors.push_back({prefix + "output", {}, kTfliteFloat32, {}, false, {}, -1});
    // Holds because the output was pushed directly after the state.
    int32_t output = state + 1;
    TfliteOperatorDef op;
    op.custom_code = kSvdf3dOpName;
    op.inputs = {previous, feature, time, bias, state};
    op.outputs = {output};
    op.custom_options = flexbuffer_map({FlexOption::integer("rank", l.rank),
                                        FlexOption::string("fused_activation_function", "RELU")});
    def.operators.push_back(op);
    previous = output;
    width = units * l.channels;
  }

  // With an empty layer list, previous is still tensor 0 and width the feature count, so the dense
  // layer reads the model input directly.
  int32_t weights = constant("dense/weights", {shape.classes, width},
                             static_cast<size_t>(shape.classes) * width, width, seed++, true);
  int32_t bias = constant("dense/bias", {shape.classes}, static_cast<size_t>(shape.classes), 16,
                          seed++, false);
  def.tensors.push_back({"dense/output", {}, kTfliteFloat32, {}, false, {}, -1});
  int32_t logits = static_cast<int32_t>(def.tensors.size() - 1);
  TfliteOperatorDef dense;
  dense.builtin_code = kTfliteFullyConnected;
  // Int8 weights with float input and output need version 3 of this builtin; the plain float form
  // is version 1.
  dense.version = shape.quantized ? 3 : 1;
  dense.inputs = {previous, weights, bias};
  dense.outputs = {logits};
  dense.options.type = kTfliteFullyConnectedOptions;
  def.operators.push_back(dense);

  def.tensors.push_back({"output", {}, kTfliteFloat32, {}, false, {}, -1});
  TfliteOperatorDef softmax;
  softmax.builtin_code = kTfliteSoftmax;
  softmax.inputs = {logits};
  softmax.outputs = {logits + 1};
  softmax.options.type = kTfliteSoftmaxOptions;
  // A beta of 1 leaves the logits unscaled before the exponential.
  softmax.options.beta = 1.f;
  def.operators.push_back(softmax);
  def.inputs = {0};
  def.outputs = {logits + 1};
  return def;
}

// Four Svdf3D layers of 64 to 128 filters over 40 features, 3 classes.
inline HotwordModelShape representative_hotword_model(bool quantized) {
  // Layer fields are channels, filters, memory, rank. Widths run 40, 128, 128, 96, 64, and each
  // divides evenly by the next layer's channels, so the definition is never empty.
  return HotwordModelShape{40,
                           {{1, 128, 8, 1}, {2, 128, 8, 2}, {2, 96, 16, 2}, {1, 64, 32, 1}},
                           3,
                           quantized};
}

}  // namespace voxlet

#endif  // QAX_TFLITE_KERNELS_TESTING_HOTWORD_MODEL_H_
