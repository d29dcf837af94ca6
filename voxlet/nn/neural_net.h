// The network engine: run-time data and per-stream state of a network model,
// and its evaluation.
//
// A network (NeuralNetConfig, voxlet/nn/config.h) is a list of layers plus a
// model type:
//  * type 0, native: int16 features in, int8 activations between layers,
//    int32 scores out of the last layer, then an output function that turns
//    the scores into Q15 probabilities (units of 1/32768);
//  * type 1 names an engine this library does not contain and is refused;
//  * type 2 wraps a TensorFlow Lite model carried in the configuration,
//    behind the same data/state/evaluate interface (tflite_network.h).
//
// Layers can run at a lower rate than the layer below: layer i + 1 reads an
// input window of input_dimension(i + 1) int8 values into which layer i writes
// its output_dimension(i) values per run, and runs once every
// max(1, delay_before_output(i + 1)) runs of layer i; the window then slides
// toward its start by that many outputs of layer i. Until every window has
// filled once (the initial delays), evaluations give no output; a layer with
// use_partial_input = 1 runs from the start on a partly zero window.
//
// Number formats
//   input        int16 features, neural_net_input_size(data) values, supplied
//                by the caller before every neural_net_evaluate; layer 0 reads
//                exactly that many (the buffer needs no padding)
//   weights      signed 8-bit, row k at byte k * weights_stride /
//                bytes_per_weight; the arrays are readable up to a whole
//                number of 8 elements (the codec's zero padding)
//   biases       int32, one per output unit (per patch and unit for filter
//                type 1)
//   between      sum (int32, two's-complement wrap-around) + bias, then the
//   layers       activation (0 ReLU, 2 leaky: sums <= 0 divided by 5
//                truncating, others linear), then division by output_scale
//                truncating toward zero, clamped to [-128, 127]
//   last layer   the int32 sums after bias and activation, unscaled, in
//                state->last_layer_output
//   output       uint16[num_outputs] from the output function:
//                0 float softmax, 1 fixed softmax, 2 score / a clamped to int8
//                (as a 16-bit two's-complement value), 3 fixed sigmoid, 4 the
//                score's low 16 bits; a = the last layer's output_scale,
//                probabilities in units of 1/32768 (voxlet/math/nonlinearities.h)
//
// Layer kinds (filter_type) and their input layouts are described in layers.h.
//
// A model is outside input. Creation refuses, with one log line naming the
// layer, every geometry under which a kernel would read or write outside its
// weights, biases, input, window, output or scratch, so that evaluation needs
// no checks. Evaluation never allocates.
#ifndef VOXLET_NN_NEURAL_NET_H_
#define VOXLET_NN_NEURAL_NET_H_

#include <cstdint>

#include "voxlet/base/arena.h"
#include "voxlet/nn/config.h"

namespace voxlet {

struct FrontendToNNInputData;     // voxlet/frontend/frontend_to_nn_input.h
struct TfliteModelWrapper;        // tflite_network.h
struct TfliteInterpreterWrapper;  // tflite_network.h

// Model types.
constexpr uint8_t kModelTypeNative = 0;
constexpr uint8_t kModelTypeQax = 1;
constexpr uint8_t kModelTypeTflite = 2;

// Layer kinds (LayerConfig.filter_type).
constexpr uint8_t kFilterFullyConnected = 0;
constexpr uint8_t kFilterLocallyConnected = 1;
constexpr uint8_t kFilterConvolution = 2;
constexpr uint8_t kFilterMaxPool = 3;
constexpr uint8_t kFilterStreamingConvolution = 4;
constexpr uint8_t kFilterStridedElementwise = 5;

// Activations (LayerConfig.activation_type); any other value is linear.
constexpr uint8_t kActivationRelu = 0;
constexpr uint8_t kActivationLeaky = 2;

// TwoDPatchConfig.padding_type; any value other than SAME is VALID.
constexpr uint8_t kPaddingValid = 0;
constexpr uint8_t kPaddingSame = 1;

// Output functions (NeuralNetConfig.output_function).
constexpr int32_t kOutputFloatSoftmax = 0;
constexpr int32_t kOutputFixedSoftmax = 1;
constexpr int32_t kOutputScaledInt8 = 2;
constexpr int32_t kOutputFixedSigmoid = 3;
constexpr int32_t kOutputLow16Bits = 4;

// Probabilities are in units of 1/kOutputScale.
constexpr uint32_t kOutputScale = 32768;

// Derived patch geometry of a layer.
struct TwoDPatchData {
  uint8_t patch_rows;  // rows (frames) per patch
  uint8_t patch_cols;  // columns (channels) per patch
  uint8_t stride_rows;
  uint8_t stride_cols;
  uint16_t patch_node_depth;  // values per patch position (units, or image channels)
  uint16_t patch_size;        // patch_rows * patch_cols
  uint16_t num_patches;
  uint16_t stride_patches;  // streaming convolution: positions computed per run
  uint16_t input_rows;      // rows of an image input; 0: pre-arranged patches
  uint8_t padding_type;     // 0 VALID, 1 SAME
  uint8_t padding;          // rows of zero padding above the image
  uint16_t row_steps;       // output rows of an image input
};

// Run-time description of one layer: the configured values and the derived
// patch geometry.
struct LayerData {
  int32_t weights_size;
  const int8_t* weights;  // in the model buffer, or null
  int32_t biases_size;
  const int32_t* biases;  // in the model buffer, or null (no biases)
  int32_t output_scale;
  int32_t input_dimension;
  int32_t output_dimension;
  int32_t weights_stride;
  int8_t bytes_per_weight;
  int8_t bytes_per_bias;
  uint8_t activation_type;
  int16_t delay_before_output;
  uint8_t filter_type;  // after the legacy patch_dimension_DEPRECATED rule
  TwoDPatchData patch_info;
  int32_t use_partial_input;
  int32_t index;  // position in the network
};

// Read-only run-time data of a network, shareable by any number of states.
struct NeuralNetData {
  int32_t num_layers;
  LayerData* layers;
  uint8_t weight_type;  // kept, unused
  uint8_t bias_type;    // kept, unused
  int32_t flags;        // kept, unused
  uint8_t model_type;
  int32_t reserved;  // 0
  float model_output_scale;
  int32_t output_function;
  // The engine handle: the TensorFlow Lite model of a type-2 network (null
  // otherwise). Type-1 networks are refused, so their engine handle never
  // exists.
  TfliteModelWrapper* tflite_model_wrapper;
};

// Per-stream evaluation state of a network.
struct NeuralNetState {
  int32_t* last_layer_output;  // [num_outputs] scores of the last layer
  int32_t activations_buffer_size;
  int8_t* activations_buffer;  // input windows of layers 1..n-1, each padded to 8
  uint16_t num_layers;
  int8_t** activations;               // [num_layers - 1]: window of layer i + 1
  int16_t* delay_counts;              // [num_layers] outputs of the layer below since the last run
  int16_t* initial_delays;            // [num_layers] reset values of delay_counts
  int16_t padded_input_patch_stride;  // distance between layer 0's input patches
  int32_t reserved;                   // 0
  int32_t num_outputs;                // last layer's output_dimension (+ auxiliary outputs)
  float* output_function_work;        // [num_outputs] float probabilities
  uint16_t* output;                   // [num_outputs] probabilities in units of 1/32768
  TfliteInterpreterWrapper* tflite_interpreter_wrapper;  // type 2 only, else null
  int32_t scratch_size;
  uint8_t* scratch;  // patch gathering and pooling
};

// Builds the run-time data of `config` for a front end whose stacker advances
// `stacker_step` frames per evaluation. Returns `target` (or a record from the
// arena when it is null), or null after logging why. Weights, biases and an
// embedded model stay where the configuration points (the model buffer).
NeuralNetData* neural_net_data_alloc(int32_t stacker_step, const NeuralNetConfig* config,
                                     NeuralNetData* target, Arena* arena);

// Builds a state for `data` fed from the network input `input_data` (whose
// stacked_frame_left_context and stacked_frame_right_context give the first
// layer's initial delay; null reads as no context), already reset. Null after
// logging on failure.
NeuralNetState* neural_net_state_alloc(const FrontendToNNInputData* input_data,
                                       const NeuralNetData* data, Arena* arena);

// Zeroes scores, windows and outputs and restores the initial delays (and the
// TensorFlow Lite interpreter's variable tensors).
void neural_net_state_reset(NeuralNetState* state);

// Evaluates the network on neural_net_input_size(data) int16 features. Returns
// state->output (num_outputs probabilities, valid until the next call) when
// this call produced outputs; null while a layer is still waiting for its
// window, or (after logging) when the output function is unknown.
const uint16_t* neural_net_evaluate(const int16_t* input, const NeuralNetData* data,
                                    NeuralNetState* state);

// The last layer's output_dimension.
int32_t neural_net_num_outputs(const NeuralNetData* data);

// int16 values the caller supplies per evaluation: layer 0's input_dimension,
// or num_patches * round8(round4(patch_size)) when layer 0 takes pre-arranged
// patches (the stacker's input_patch_stride layout).
int32_t neural_net_input_size(const NeuralNetData* data);

// Evaluations per output: the product over the layers of
// max(delay_before_output, 1) (saturating at INT32_MAX). Multiplied by the
// stacker step it gives the frames between two outputs.
int32_t neural_net_frames_per_output(const NeuralNetData* data);

// Release what a network holds outside its arena (a TensorFlow Lite model or
// interpreter). Call before releasing the arena; native networks hold nothing
// outside it and these do nothing for them.
void neural_net_data_release(NeuralNetData* data);
void neural_net_state_release(NeuralNetState* state);

}  // namespace voxlet

#endif  // VOXLET_NN_NEURAL_NET_H_
