// Evaluation of a network: the delay machinery that runs each layer on its
// window, and the output functions.
//
// Layer i writes its output_dimension(i) values into the window of layer
// i + 1 at
//   input_dimension(i + 1) - output_dimension(i) * max(1, D - delay_counts[i + 1])
// (0 when output_dimension(i) >= input_dimension(i + 1)), D =
// delay_before_output(i + 1). delay_counts[i + 1] then counts that write; once
// it reaches D it restarts at 0, layer i + 1 runs on its whole window, and the
// window slides toward its start by output_dimension(i) * max(D, 1) values
// when that is less than its length (the values behind stay, so a streaming
// layer finds its previous outputs where it left them). Since delay_counts
// starts at the initial delays, the first run waits until the whole window
// has been written once. State creation has checked that every write stays
// inside its window.
#define VOXLET_UNIT "voxlet/nn/neural_net"
#include "voxlet/nn/neural_net.h"

#include <cstring>

#include "voxlet/base/log.h"
#include "voxlet/math/fixed_point.h"
#include "voxlet/math/nonlinearities.h"
#include "voxlet/nn/layers.h"
#include "voxlet/nn/tflite_network.h"

namespace voxlet {

namespace {

int64_t round_up(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

// Where layer `below` writes into the window of layer below + 1.
int64_t window_position(const LayerData& below, const LayerData& above, int32_t delay_count) {
  const int64_t out = below.output_dimension;
  const int64_t in = above.input_dimension;
  if (out >= in) return 0;
  int64_t factor = int64_t{above.delay_before_output} - delay_count;
  if (factor < 1) factor = 1;
  return in - out * factor;
}

// score / a truncated toward zero, clamped to int8, as a 16-bit pattern. a = 0
// is read as the limit a -> 0+ (only the sign survives).
uint16_t scaled_int8_output(int32_t score, int32_t a) {
  int64_t q;
  if (a == 0) {
    q = score > 0 ? INT8_MAX : (score < 0 ? INT8_MIN : 0);
  } else {
    q = clamp_i64(int64_t{score} / a, INT8_MIN, INT8_MAX);
  }
  return static_cast<uint16_t>(static_cast<uint32_t>(q) & 0xFFFFu);
}

// Runs the output function; false (after logging) when it is unknown.
bool apply_output_function(const NeuralNetData* data, NeuralNetState* state) {
  const int32_t count = state->num_outputs;
  const int32_t a = data->layers[data->num_layers - 1].output_scale;
  const uint32_t a_bits = static_cast<uint32_t>(a);
  const int32_t* scores = state->last_layer_output;
  switch (data->output_function) {
    case kOutputFloatSoftmax:
      float_softmax(scores, count, a_bits, kOutputScale, state->output,
                    state->output_function_work);
      return true;
    case kOutputFixedSoftmax:
      fixed_softmax(scores, count, a_bits, kOutputScale, state->output,
                    state->output_function_work);
      return true;
    case kOutputScaledInt8:
      for (int32_t i = 0; i < count; ++i) state->output[i] = scaled_int8_output(scores[i], a);
      return true;
    case kOutputFixedSigmoid:
      fixed_sigmoid(scores, count, a_bits, kOutputScale, state->output,
                    state->output_function_work);
      return true;
    case kOutputLow16Bits:
      for (int32_t i = 0; i < count; ++i)
        state->output[i] = wrap_u16(static_cast<uint32_t>(scores[i]));
      return true;
    default:
      log_message("Unknown network output function %d\n", data->output_function);
      return false;
  }
}

// Runs the native layers; false while some layer is still waiting.
bool run_layers(const int16_t* input, const NeuralNetData* data, NeuralNetState* state) {
  const int32_t n = data->num_layers;
  const LayerData* layers = data->layers;
  int16_t* counts = state->delay_counts;

  counts[0] = static_cast<int16_t>(counts[0] + 1);
  if (counts[0] < layers[0].delay_before_output) return false;
  counts[0] = 0;

  for (int32_t i = 0; i < n; ++i) {
    const LayerData& layer = layers[i];
    LayerIo io{i == 0, i + 1 == n, nullptr, nullptr, nullptr, nullptr};
    if (i == 0) {
      io.input16 = input;
    } else {
      io.input8 = state->activations[i - 1];
    }
    if (i + 1 == n) {
      io.output32 = state->last_layer_output;
    } else {
      io.output8 = state->activations[i] + window_position(layer, layers[i + 1], counts[i + 1]);
    }
    layer_evaluate(layer, io, state->padded_input_patch_stride, state->scratch);

    if (i > 0) {
      // Slide this layer's window by the outputs of the layer below it consumed.
      const LayerData& below = layers[i - 1];
      const int64_t d = layer.delay_before_output > 1 ? layer.delay_before_output : 1;
      const int64_t shift = int64_t{below.output_dimension} * d;
      const int64_t length = layer.input_dimension;
      if (shift < length) {
        int8_t* window = state->activations[i - 1];
        memmove(window, window + shift, static_cast<size_t>(length - shift));
      }
    }
    if (i + 1 == n) break;

    counts[i + 1] = static_cast<int16_t>(counts[i + 1] + 1);
    if (counts[i + 1] < layers[i + 1].delay_before_output) return false;
    counts[i + 1] = 0;
  }
  return true;
}

}  // namespace

const uint16_t* neural_net_evaluate(const int16_t* input, const NeuralNetData* data,
                                    NeuralNetState* state) {
  if (data->model_type == kModelTypeTflite) {
    tflite_network_evaluate(input, data, state);
  } else if (!run_layers(input, data, state)) {
    return nullptr;
  }
  return apply_output_function(data, state) ? state->output : nullptr;
}

int32_t neural_net_num_outputs(const NeuralNetData* data) {
  return data->layers[data->num_layers - 1].output_dimension;
}

int32_t neural_net_input_size(const NeuralNetData* data) {
  const LayerData& first = data->layers[0];
  const TwoDPatchData& p = first.patch_info;
  if (p.patch_size > 0 && p.input_rows == 0) {
    // Below 2^24 (checked at creation).
    return static_cast<int32_t>(int64_t{p.num_patches} * round_up(round_up(p.patch_size, 4), 8));
  }
  return first.input_dimension;
}

int32_t neural_net_frames_per_output(const NeuralNetData* data) {
  int64_t product = 1;
  for (int32_t i = 0; i < data->num_layers; ++i) {
    const int64_t d = data->layers[i].delay_before_output;
    product *= d > 1 ? d : 1;
    if (product > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(product);
}

}  // namespace voxlet
