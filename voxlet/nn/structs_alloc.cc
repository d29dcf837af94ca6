// Building a network's run-time data and state, and resetting the state.
//
// Data creation copies every layer's configured values, applies the legacy
// square-patch rule and derives the patch geometry:
//   patch_size       p * p (patch_dimension_DEPRECATED = p) or rows * cols
//   num_patches      output_dimension / patch_node_depth when the depth is
//                    configured, else input_dimension / patch_size; for an
//                    image input (input_rows > 0) 1 for max pooling and
//                    weights_size / weights_stride for convolution
//   patch_node_depth configured, else output_dimension / num_patches
//   row_steps        VALID: (input_rows - patch_rows) / stride_rows + 1
//                    SAME: ceil(input_rows / stride_rows)
//   padding          SAME: (patch_rows - (input_rows - 1) mod stride_rows - 1) / 2
//                    (0 when that is negative), VALID: 0
// A division by a zero quantity gives 0 (the layer then has no patches or
// rows). It then refuses every layer whose kernel (layers.h) would read or
// write outside its weights, biases, input or output.
//
// State creation checks how consecutive layers fit together, sizes the
// scratch, computes the initial delays and the first layer's patch stride,
// refuses windows that the delays would overrun, and takes every buffer from
// the arena.
//
// Size limits of the engine (far above any speech model; they keep every
// index below 2^31 and every buffer small enough to allocate): dimensions and
// weights_stride up to 2^24, the network input up to 2^24 values, windows and
// scratch up to 2^26 bytes in total.
#define VOXLET_UNIT "voxlet/nn/structs_alloc"
#include <cstring>

#include "voxlet/base/checks.h"
#include "voxlet/base/log.h"
#include "voxlet/frontend/frontend_to_nn_input.h"
#include "voxlet/math/fixed_point.h"
#include "voxlet/nn/layers.h"
#include "voxlet/nn/neural_net.h"
#include "voxlet/nn/tflite_network.h"

namespace voxlet {

namespace {

// These two bounds hold derived products to a size that int64_t arithmetic and the later casts to
// int32_t can carry.
constexpr int64_t kMaxDimension = int64_t{1} << 24;
constexpr int64_t kMaxInputValues = int64_t{1} << 24;
// The window total and the scratch size are each compared with this bound on their own.
constexpr int64_t kMaxBufferBytes = int64_t{1} << 26;
// The state keeps its layer count in a uint16_t, so a larger count would wrap there.
constexpr int64_t kMaxLayers = 65535;

// Expects v >= 0 and m > 0. For example round_up(13, 8) = 20 / 8 * 8 = 16, and a multiple of m
// stays as it is.
int64_t round_up(int64_t v, int64_t m) { return (v + m - 1) / m * m; }
int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
// a / b truncating toward zero, 0 when b is 0.
int64_t div_or_zero(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }

// Weights and biases are shared by pointer, so the configuration's arrays must outlive the data.
// patch_info starts at zero, and derive_patches relies on that for the fields it leaves alone.
void copy_layer(const LayerConfig& c, int32_t index, LayerData* l) {
  l->weights_size = c.weights_size;
  l->weights = c.weights;
  l->biases_size = c.biases_size;
  l->biases = c.biases;
  l->output_scale = c.output_scale;
  l->input_dimension = c.input_dimension;
  l->output_dimension = c.output_dimension;
  l->weights_stride = c.weights_stride;
  l->bytes_per_weight = c.bytes_per_weight;
  l->bytes_per_bias = c.bytes_per_bias;
  l->activation_type = c.activation_type;
  l->delay_before_output = c.delay_before_output;
  l->filter_type = c.filter_type;
  memset(&l->patch_info, 0, sizeof l->patch_info);
  l->use_partial_input = c.use_partial_input;
  l->index = index;
}

// Bytes of an in-place array of `count` elements of `element_size` bytes that
// may be read: the codec pads network arrays to a whole number of 8 elements.
int64_t readable_bytes(const void* array, int32_t count, int8_t element_size) {
  // A null or empty array counts as 0 bytes, so a kernel that needs any of it is refused by
  // check_layer. Otherwise 13 elements of 2 bytes give 16 * 2 = 32.
  if (array == nullptr || count <= 0 || element_size <= 0) return 0;
  return round_up(count, 8) * element_size;
}

// The result is always false, which lets a caller log and fail in one return statement.
bool patch_geometry_error(int32_t index, const char* reason) {
  log_message("Layer %d has an invalid patch geometry: %s\n", index, reason);
  return false;
}

bool fits_u16(int64_t v) { return v >= 0 && v <= UINT16_MAX; }

// Steps 3-5 of the derivation: the patch shape and its derived geometry.
bool derive_patches(const LayerConfig& c, int32_t stacker_step, LayerData* l) {
  // Returns false after logging the reason. The filter type may change in here, so the tests
  // further down read l->filter_type and not the configured one.
  TwoDPatchData& p = l->patch_info;
  const TwoDPatchConfig& cfg = c.patch_info;
  const int32_t square = c.patch_dimension_DEPRECATED;
  // The legacy field overrides the configured shape: a value of 3 gives 3 x 3 patches with strides
  // of 3. A layer configured as fully connected becomes locally connected, since only then does it
  // go on to the geometry below.
  if (square != 0) {
    p.patch_rows = p.patch_cols = p.stride_rows = p.stride_cols = static_cast<uint8_t>(square);
    if (l->filter_type == kFilterFullyConnected) l->filter_type = kFilterLocallyConnected;
  } else if (l->filter_type != kFilterFullyConnected) {
    p.patch_rows = cfg.patch_rows;
    p.patch_cols = cfg.patch_cols;
    p.stride_rows = cfg.stride_rows;
    p.stride_cols = cfg.stride_cols;
  }
  // These two kinds need no derived geometry. Their patch_size and num_patches stay 0 from
  // copy_layer, which makes input_size fall back to input_dimension.
  if (l->filter_type == kFilterFullyConnected || l->filter_type == kFilterStridedElementwise) {
    return true;
  }
  if (cfg.patch_node_depth < 0) return patch_geometry_error(l->index, "negative patch_node_depth");
  if (cfg.input_rows < 0) return patch_geometry_error(l->index, "negative input_rows");

  const int64_t patch_size =
      square != 0 ? int64_t{square} * square : int64_t{p.patch_rows} * p.patch_cols;
  const int64_t in = l->input_dimension;
  const int64_t out = l->output_dimension;
  int64_t num_patches;
  int64_t depth;
  // With a configured depth of 16, an output_dimension of 64 gives 4 patches. Without one, an
  // input of 360 and a patch_size of 9 give 40 patches, and an output of 80 then gives a depth of
  // 2.
  if (cfg.patch_node_depth != 0) {
    depth = cfg.patch_node_depth;
    num_patches = out / depth;
  } else {
    num_patches = div_or_zero(in, patch_size);
    depth = div_or_zero(out, div_or_zero(in, patch_size));
  }
  const int64_t rows = cfg.input_rows;
  int64_t row_steps = 0;
  int64_t padding = 0;
  if (rows != 0 && p.stride_rows != 0) {
    // SAME with 40 rows, patch_rows 5 and stride 2: row_steps = 41 / 2 = 20 and padding = (5 - 39
    // % 2 - 1) / 2 = 1. VALID with 40 rows, patch_rows 8 and stride 4: row_steps = 32 / 4 + 1 = 9.
    if (cfg.padding_type == kPaddingSame) {
      row_steps = (rows + p.stride_rows - 1) / p.stride_rows;
      padding = max64(0, (p.patch_rows - (rows - 1) % p.stride_rows - 1) / 2);
    } else {
      row_steps = max64(0, (rows - p.patch_rows) / p.stride_rows + 1);
    }
  }
  // An image input replaces num_patches only; depth keeps the value worked out above, so this step
  // has to come after it. For convolution, 72 weights with a stride of 9 give 8 patches.
  if (rows != 0) {
    if (l->filter_type == kFilterMaxPool) num_patches = 1;
    if (l->filter_type == kFilterConvolution) {
      num_patches = div_or_zero(l->weights_size, l->weights_stride);
    }
  }
  // Nonzero only for a streaming convolution at layer 0. The same filter type at a higher layer
  // passes through here with 0 and is refused later by check_layer.
  int64_t stride_patches = 0;
  if (l->filter_type == kFilterStreamingConvolution && l->index == 0) {
    if (stacker_step < 0 || stacker_step > UINT16_MAX) {
      log_message(
          "Layer %d is a streaming convolution, which needs a stacker_step of 0 to %d, "
          "not %d\n",
          l->index, UINT16_MAX, stacker_step);
      return false;
    }
    stride_patches = stacker_step;
  }
  // The range tests must precede the casts: 65536 patches would otherwise wrap to 0 in the
  // uint16_t field and look like a layer without patches.
  if (!fits_u16(num_patches)) return patch_geometry_error(l->index, "num_patches out of range");
  if (!fits_u16(depth)) return patch_geometry_error(l->index, "patch_node_depth out of range");
  if (!fits_u16(row_steps)) return patch_geometry_error(l->index, "row_steps out of range");
  p.patch_size = static_cast<uint16_t>(patch_size);
  p.num_patches = static_cast<uint16_t>(num_patches);
  p.patch_node_depth = static_cast<uint16_t>(depth);
  p.input_rows = static_cast<uint16_t>(rows);
  p.padding_type = cfg.padding_type;
  p.padding = static_cast<uint8_t>(padding);  // <= (255 - 1) / 2
  p.row_steps = static_cast<uint16_t>(row_steps);
  p.stride_patches = static_cast<uint16_t>(stride_patches);
  return true;
}

// Distance between the first layer's input patches.
int64_t padded_input_patch_stride(const LayerData& first) {
  // An image input has no separate patches, hence 0. If the columns of neighbouring patches
  // overlap, the distance is stride_cols padded columns: 3 x 3 patches with stride_cols 1 give 8 *
  // 1 = 8. Otherwise it is a whole padded patch: with stride_cols 3 the 9 values round up to 16.
  const TwoDPatchData& p = first.patch_info;
  if (p.input_rows != 0) return 0;
  if (p.stride_cols < p.patch_cols) return round_up(round_up(p.patch_rows, 4), 8) * p.stride_cols;
  return round_up(round_up(p.patch_size, 4), 8);
}

// Whether the first layer's kernel reads patches padded_input_patch_stride apart.
bool reads_input_patches(const LayerData& first) {
  // Decides whether a stride too large for int16_t is an error. For the other kinds the value is
  // merely clamped, both in derive_native and in neural_net_state_alloc.
  switch (first.filter_type) {
    case kFilterLocallyConnected:
    case kFilterStreamingConvolution:
      return true;
    case kFilterConvolution:
      return first.patch_info.input_rows == 0;
    default:
      return false;
  }
}

// Number of values the network input holds, padding included. With 40 patches of 9 values this is
// 40 * 16 = 640, although input_dimension may be 360.
int64_t input_size(const LayerData& first) {
  const TwoDPatchData& p = first.patch_info;
  if (p.patch_size > 0 && p.input_rows == 0) {
    return int64_t{p.num_patches} * round_up(round_up(p.patch_size, 4), 8);
  }
  return first.input_dimension;
}

// Refuses a derived layer whose kernel would leave its arrays.
bool check_layer(const LayerData& l, int64_t patch_stride, int64_t network_input) {
  // Compares what layer_extent reports for the kernel with what the arrays hold, and logs the
  // first mismatch. It needs the derived patch_info, so it runs only after derive_patches has
  // filled the layer.
  const int32_t i = l.index;
  // kFilterStridedElementwise is the highest type accepted, so a filter type numbered after it
  // needs this bound moved.
  if (l.filter_type > kFilterStridedElementwise) {
    log_message("Layer %d has an unknown filter type %d\n", i, l.filter_type);
    return false;
  }
  if (l.filter_type == kFilterMaxPool && i == 0) {
    log_message("Layer %d is a max pooling layer, which cannot read the network input\n", i);
    return false;
  }
  if (l.filter_type == kFilterStreamingConvolution && i != 0) {
    log_message("Layer %d is a streaming convolution, which is only supported as layer 0\n", i);
    return false;
  }
  const LayerExtent e = layer_extent(l, i == 0, static_cast<int32_t>(patch_stride));
  const int64_t weights = readable_bytes(l.weights, l.weights_size, l.bytes_per_weight);
  if (e.weight_bytes > weights) {
    log_message("Layer %d weights hold %lld bytes, but its kernel reads %lld\n", i,
                static_cast<long long>(weights), static_cast<long long>(e.weight_bytes));
    return false;
  }
  // Null biases are allowed and skip the test, unlike null weights, which count as 0 bytes. Each
  // bias the kernel reads is taken as 4 bytes, whatever bytes_per_bias says.
  if (l.biases != nullptr) {
    const int64_t biases = readable_bytes(l.biases, l.biases_size, l.bytes_per_bias);
    if (4 * e.bias_values > biases) {
      log_message("Layer %d biases hold %lld bytes, but its kernel reads %lld\n", i,
                  static_cast<long long>(biases), static_cast<long long>(4 * e.bias_values));
      return false;
    }
  }
  // Layers above the first may read up to the next multiple of 8. neural_net_state_alloc rounds
  // each input window the same way, and the two roundings must stay equal or a kernel could read
  // into the next window.
  const int64_t input = i == 0 ? network_input : round_up(l.input_dimension, 8);
  if (e.input_values > input) {
    log_message("Layer %d reads %lld input values, but its input holds %lld\n", i,
                static_cast<long long>(e.input_values), static_cast<long long>(input));
    return false;
  }
  // Outputs get no rounding allowance: a write beyond output_dimension is refused even if it would
  // stay within padding.
  if (e.output_values > l.output_dimension) {
    log_message("Layer %d writes %lld output values, but its output_dimension is %d\n", i,
                static_cast<long long>(e.output_values), l.output_dimension);
    return false;
  }
  return true;
}

// Works in two passes. The first fills every layer; the second checks them against the input size
// and patch stride, which come from layer 0's finished geometry.
bool derive_native(int32_t stacker_step, const NeuralNetConfig* config, NeuralNetData* data) {
  for (int32_t b = 0; b < data->num_layers; ++b) {
    const LayerConfig& c = config->layers[b];
    LayerData* l = &data->layers[b];
    copy_layer(c, b, l);
    if (c.delay_before_output != 0 && stacker_step > 1) {
      log_message(
          "Layer %d requires a delay_before_output, but this is only supported with "
          "stacker_step of 1\n",
          b);
      return false;
    }
    // Tested before derive_patches so that its divisions and products start from bounded,
    // non-negative dimensions.
    if (c.input_dimension < 0 || c.input_dimension > kMaxDimension || c.output_dimension < 0 ||
        c.output_dimension > kMaxDimension || c.weights_stride < 0 ||
        c.weights_stride > kMaxDimension) {
      log_message(
          "Layer %d has a dimension out of range: input_dimension %d, output_dimension "
          "%d, weights_stride %d\n",
          b, c.input_dimension, c.output_dimension, c.weights_stride);
      return false;
    }
    if (!derive_patches(c, stacker_step, l)) return false;
  }
  const LayerData& first = data->layers[0];
  const int64_t network_input = input_size(first);
  if (network_input > kMaxInputValues) {
    log_message("The network input of %lld values is too large\n",
                static_cast<long long>(network_input));
    return false;
  }
  const int64_t patch_stride = padded_input_patch_stride(first);
  // The state stores this stride in an int16_t. It is an error only if layer 0 really steps
  // through patches by it; otherwise the clamp in the loop below is enough.
  if (reads_input_patches(first) && patch_stride > INT16_MAX) {
    log_message("Layer 0 has an input patch stride of %lld, which is out of range\n",
                static_cast<long long>(patch_stride));
    return false;
  }
  for (int32_t b = 0; b < data->num_layers; ++b) {
    if (!check_layer(data->layers[b], min64(patch_stride, INT16_MAX), network_input)) return false;
  }
  return true;
}

}  // namespace

NeuralNetData* neural_net_data_alloc(int32_t stacker_step, const NeuralNetConfig* config,
                                     NeuralNetData* target, Arena* arena) {
  // Fills target if one is given, else a new object from the arena; the layer array comes from the
  // arena in both cases. Null means failure, and target may then be partly filled.
  if (config == nullptr) {
    log_message("No network configuration.\n");
    return nullptr;
  }
  NeuralNetData* data = target != nullptr ? target : arena_new<NeuralNetData>(arena);
  if (data == nullptr) return nullptr;
  // Every field is overwritten, so a reused target must be released first or its model wrapper is
  // lost. Clearing the wrapper here makes neural_net_data_release a no-op after an early failure.
  data->num_layers = 0;
  data->layers = nullptr;
  data->weight_type = config->weight_type;
  data->bias_type = config->bias_type;
  data->flags = config->flags;
  data->model_type = config->model_type;
  data->reserved = 0;
  data->model_output_scale = config->model_output_scale;
  data->output_function = config->output_function;
  data->tflite_model_wrapper = nullptr;

  switch (config->model_type) {
    case kModelTypeNative:
      break;
    case kModelTypeTflite:
      // A TFLite model must be configured with exactly 2 layers.
      if (!ORDERLY_CHECK_UINT_EQ(268, config->num_layers, 2)) return nullptr;
      break;
    case kModelTypeQax:
      log_message("QAX support is disabled.\n");
      return nullptr;
    default:
      log_message("Invalid model type:%d\n", config->model_type);
      return nullptr;
  }

  // At least one layer is required because layers[0] and layers[n - 1] are read without further
  // tests.
  if (config->num_layers < 1 || config->num_layers > kMaxLayers || config->layers == nullptr) {
    log_message("Invalid number of network layers: %d\n", config->num_layers);
    return nullptr;
  }
  data->num_layers = config->num_layers;
  if (!arena_alloc_array_of(static_cast<uint32_t>(data->num_layers), &data->layers, arena)) {
    return nullptr;
  }
  // TFLite layers are only copied: no patches are derived and no kernel limits are checked,
  // because derive_native is not reached.
  if (config->model_type == kModelTypeTflite) {
    for (int32_t b = 0; b < data->num_layers; ++b)
      copy_layer(config->layers[b], b, &data->layers[b]);
    return tflite_network_data_alloc(config, data, arena) ? data : nullptr;
  }
  return derive_native(stacker_step, config, data) ? data : nullptr;
}

NeuralNetState* neural_net_state_alloc(const FrontendToNNInputData* input_data,
                                       const NeuralNetData* data, Arena* arena) {
  // Expects data from a successful neural_net_data_alloc, as the layer checks made there are not
  // repeated. input_data may be null, which counts as no stacked context.
  NeuralNetState* state = arena_new<NeuralNetState>(arena);
  if (state == nullptr) return nullptr;
  const int32_t n = data->num_layers;
  const LayerData* layers = data->layers;
  state->num_layers = static_cast<uint16_t>(n);

  int64_t num_outputs;
  if (data->model_type == kModelTypeTflite) {
    // A negative count signals failure.
    num_outputs = tflite_network_state_alloc(data, state, arena);
    if (num_outputs < 0) return nullptr;
  } else {
    num_outputs = layers[n - 1].output_dimension;
    // A layer may write less than the next layer's window holds, such as 64 values into 256, but
    // never more. With a single layer the loop does nothing.
    for (int32_t i = 0; i + 1 < n; ++i) {
      if (layers[i].output_dimension > layers[i + 1].input_dimension) {
        log_message(
            "Layer index %d has an output dimension %d, which is greater than the input "
            "dimension %d of the subsequent layer\n",
            i, layers[i].output_dimension, layers[i + 1].input_dimension);
        return nullptr;
      }
    }

    // Scratch, sized from the layer kinds that use it.
    int64_t scratch = 0;
    // Takes the largest need, not the sum, since all layers share one scratch buffer. A
    // first-layer convolution with weights_stride 9 and 8 patches needs max(18, 9 + 32) = 41,
    // rounded to 48; max pooling over 40 rows of depth 16 needs 640.
    for (int32_t i = 0; i < n; ++i) {
      const LayerData& l = layers[i];
      if (l.filter_type == kFilterConvolution) {
        if (i == 0) scratch = max64(scratch, 2 * int64_t{l.weights_stride});
        scratch = max64(scratch, int64_t{l.weights_stride} + 4 * int64_t{l.patch_info.num_patches});
      }
      if (l.filter_type == kFilterMaxPool) {
        scratch = max64(scratch, int64_t{l.patch_info.input_rows} * l.patch_info.patch_node_depth);
      }
    }
    scratch = round_up(scratch, 8);

    // Initial delays.
    int16_t* initial = nullptr;
    if (!arena_alloc_array_of(static_cast<uint32_t>(n), &initial, arena)) return nullptr;
    const int32_t left = input_data != nullptr ? input_data->stacked_frame_left_context : 0;
    const int32_t right = input_data != nullptr ? input_data->stacked_frame_right_context : 0;
    int64_t delay0 = 0;
    // The stacker already supplies left + right + 1 frames, so only the rest of the delay remains.
    // A delay of 8 with contexts 5 and 2 gives 0; with 7 and 5 it gives -5. A delay of 10 with 5
    // and 2 gives 2, which is refused because the context is too short.
    if (layers[0].delay_before_output != 0 && layers[0].use_partial_input != 1) {
      delay0 = int64_t{layers[0].delay_before_output} - left - right - 1;
    }
    if (delay0 > 0) {
      log_message("Invalid initial delay generated - invalid stacker config?\n");
      return nullptr;
    }
    if (delay0 < INT16_MIN) {
      log_message("Layer 0 has an initial delay of %lld, which is out of range\n",
                  static_cast<long long>(delay0));
      return nullptr;
    }
    initial[0] = static_cast<int16_t>(delay0);
    for (int32_t i = 1; i < n; ++i) {
      const int32_t below = layers[i - 1].output_dimension;
      const int32_t in = layers[i].input_dimension;
      int64_t delay = 0;
      // in / below is how many outputs of the layer underneath fill the window. With in 256 and
      // below 64, a delay_before_output of 1 gives 1 - 4 = -3, and 4 gives 0. The test for below
      // != 0 guards the division; such a layer keeps a delay of 0.
      if (layers[i].use_partial_input != 1 && below != 0) {
        if (in % below != 0) {
          log_message(
              "Layer index %d's output dimension (%d) is not a divisor of the subsequent "
              "layer's input dimension (%d)\n",
              i - 1, below, in);
          return nullptr;
        }
        delay = int64_t{layers[i].delay_before_output} - in / below;
      }
      if (delay < INT16_MIN || delay > INT16_MAX) {
        log_message("Layer %d has an initial delay of %lld, which is out of range\n", i,
                    static_cast<long long>(delay));
        return nullptr;
      }
      initial[i] = static_cast<int16_t>(delay);
    }
    state->initial_delays = initial;

    const int64_t patch_stride = padded_input_patch_stride(layers[0]);
    // The cast loses nothing for a layer that reads patches, since derive_native has refused
    // larger strides.
    state->padded_input_patch_stride = static_cast<int16_t>(
        reads_input_patches(layers[0]) ? patch_stride : min64(patch_stride, INT16_MAX));

    // Every layer's scratch use, and every window against the outputs written
    // into it: layer i - 1 writes at input_dimension(i) - below * max(1, D -
    // delay_count), with delay_count from min(initial, 0) up to D - 1.
    int64_t windows = 0;
    for (int32_t i = 0; i < n; ++i) {
      const LayerExtent e = layer_extent(layers[i], i == 0, state->padded_input_patch_stride);
      // Cross-checks the sizing above against layer_extent, so a kernel whose scratch use grows is
      // refused here until that sizing follows.
      if (e.scratch_bytes > scratch) {
        log_message("Layer %d needs %lld bytes of scratch, but the network has %lld\n", i,
                    static_cast<long long>(e.scratch_bytes), static_cast<long long>(scratch));
        return nullptr;
      }
      // Layer 0 reads the network input and owns no window, so the sum covers layers 1 to n - 1.
      if (i == 0) continue;
      const int64_t below = layers[i - 1].output_dimension;
      const int64_t in = layers[i].input_dimension;
      const int64_t d = layers[i].delay_before_output;
      // With in 256, below 64, delay 1 and initial -3, reach = 64 * (1 + 3) = 256, which just
      // fits. Delay 6 gives initial 2 and reach 64 * 6 = 384, which is refused. The test applies
      // only where below < in.
      const int64_t reach = below * max64(1, d - min64(initial[i], 0));
      if (below < in && reach > in) {
        log_message(
            "Layer index %d's input window of %lld values cannot hold the %lld values "
            "that layer %d writes into it before it runs\n",
            i, static_cast<long long>(in), static_cast<long long>(reach), i - 1);
        return nullptr;
      }
      windows += round_up(in, 8);
    }
    // Must come before the casts to 32 bits that follow.
    if (windows > kMaxBufferBytes || scratch > kMaxBufferBytes) {
      log_message(
          "The network needs %lld bytes of windows and %lld of scratch, which is too "
          "much\n",
          static_cast<long long>(windows), static_cast<long long>(scratch));
      return nullptr;
    }

    state->activations_buffer_size = static_cast<int32_t>(windows);
    if (!arena_alloc_array_of(static_cast<uint32_t>(windows), &state->activations_buffer, arena) ||
        !arena_alloc_array_of(static_cast<uint32_t>(n - 1), &state->activations, arena) ||
        !arena_alloc_array_of(static_cast<uint32_t>(n), &state->delay_counts, arena)) {
      return nullptr;
    }
    // Cuts the single buffer into windows; activations[i - 1] is the input of layer i. The
    // rounding must match the sum above: inputs of 100 and 60 take 104 + 64 = 168 bytes, with the
    // second window at offset 104.
    int64_t offset = 0;
    for (int32_t i = 1; i < n; ++i) {
      state->activations[i - 1] = state->activations_buffer + offset;
      offset += round_up(layers[i].input_dimension, 8);
    }
    state->scratch_size = static_cast<int32_t>(scratch);
    if (!arena_alloc_array_of(static_cast<uint32_t>(scratch), &state->scratch, arena)) {
      return nullptr;
    }
  }

  state->reserved = 0;
  // Keeps the true count, which may be 0, while the arrays below get at least one slot.
  state->num_outputs = static_cast<int32_t>(num_outputs);
  // At least one element each, so that an evaluation's result is never null.
  const uint32_t slots = static_cast<uint32_t>(max64(num_outputs, 1));
  if (!arena_alloc_array_of(slots, &state->last_layer_output, arena) ||
      !arena_alloc_array_of(slots, &state->output_function_work, arena) ||
      !arena_alloc_array_of(slots, &state->output, arena)) {
    neural_net_state_release(state);  // an interpreter built above lives outside the arena
    return nullptr;
  }
  // Comes last because the reset uses num_outputs, num_layers, the buffers and initial_delays, and
  // it gives delay_counts their first values.
  neural_net_state_reset(state);
  return state;
}

void neural_net_state_reset(NeuralNetState* state) {
  // Must repeat the at-least-one rule of neural_net_state_alloc so that exactly the allocated
  // slots are cleared. Scratch is left untouched, so no kernel may count on its contents after a
  // reset.
  const uint32_t slots = static_cast<uint32_t>(state->num_outputs > 0 ? state->num_outputs : 1);
  memset(state->last_layer_output, 0, sizeof(int32_t) * slots);
  memset(state->output_function_work, 0, sizeof(float) * slots);
  memset(state->output, 0, sizeof(uint16_t) * slots);
  // neural_net_state_alloc sets up windows and delay counts itself only for native networks, hence
  // the null tests. The buffer holds one byte per value, so its size serves directly as the byte
  // count.
  if (state->activations_buffer != nullptr) {
    memset(state->activations_buffer, 0, static_cast<uint32_t>(state->activations_buffer_size));
  }
  if (state->delay_counts != nullptr) {
    // Delays restart from the saved initial values, not from zero: a layer with an initial delay
    // of -3 has to wait for its window to fill again.
    memcpy(state->delay_counts, state->initial_delays, sizeof(int16_t) * state->num_layers);
  }
  if (state->tflite_interpreter_wrapper != nullptr) tflite_network_state_reset(state);
}

// Releases only the TFLite model; the layer array belongs to the arena. Null data and native
// networks are accepted and need nothing.
void neural_net_data_release(NeuralNetData* data) {
  if (data != nullptr && data->tflite_model_wrapper != nullptr) tflite_network_data_release(data);
}

// As with the data, only the interpreter is released here, and the buffers go with the arena.
// neural_net_state_alloc also calls this when an output array cannot be allocated.
void neural_net_state_release(NeuralNetState* state) {
  if (state != nullptr && state->tflite_interpreter_wrapper != nullptr) {
    tflite_network_state_release(state);
  }
}

}  // namespace voxlet
