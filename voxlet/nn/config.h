// Serialized configuration records of a neural network model.
//
// A `NeuralNetConfig` is a list of layers plus a model type. The large numeric
// arrays (weights, biases, an embedded TensorFlow Lite flatbuffer) are not
// copied by the reader: the pointers below refer into the model buffer, 16-byte
// aligned there, and stay valid only while that buffer lives. A zero length
// gives a null pointer.
#ifndef VOXLET_NN_CONFIG_H_
#define VOXLET_NN_CONFIG_H_

#include <cstdint>

namespace voxlet {

// Patch geometry of a patched or convolutional layer. All fields default to 0.
struct TwoDPatchConfig {
  uint8_t patch_rows;        // frames (rows) per patch
  uint8_t patch_cols;        // channels (columns) per patch
  uint8_t stride_rows;       // rows between patch origins
  uint8_t stride_cols;       // columns between patch origins
  int16_t patch_node_depth;  // output values per patch
  int16_t input_rows;        // rows of an image input, 0 for pre-arranged patches
  uint8_t padding_type;      // 0 VALID, 1 SAME
};

// One layer. Weights are rows of signed 8-bit values, row k starting at byte
// k x weights_stride / bytes_per_weight; biases are int32, one per output. Both
// arrays are zero-padded in the buffer to a whole number of 8 elements.
struct LayerConfig {
  int32_t weights_size;                // number of weights (required)
  const int8_t* weights;               // weights_size x bytes_per_weight bytes, in place (required)
  int32_t biases_size;                 // number of biases (required)
  const int32_t* biases;               // biases_size x bytes_per_bias bytes, in place (required)
  int32_t output_scale;                // integer divisor of this layer's sums (required)
  int32_t input_dimension;             // inputs read per evaluation (required)
  int32_t output_dimension;            // outputs produced per evaluation (required)
  int32_t weights_stride;              // row pitch in bytes; tap count T of filter type 5
                                       // (required)
  int8_t bytes_per_weight;             // 1 for the int8 weights the kernels read (required)
  int8_t bytes_per_bias;               // bytes per bias element (required)
  uint8_t activation_type;             // 0 ReLU, 2 leaky (negatives / 5), other linear; default 0
  uint8_t patch_dimension_DEPRECATED;  // square patch size, legacy form of patch_info; default 0
  int16_t patch_size_NOT_USED;         // default 0
  int16_t num_patches_NOT_USED;        // default 0
  int16_t patch_node_depth_NOT_USED;   // default 0
  uint8_t filter_type;                 // layer kind (0 fully connected ... 5 strided); default 0
  TwoDPatchConfig patch_info;          // default all zero
  int16_t delay_before_output;         // outputs of the layer below per evaluation, 0 = 1;
                                       // default 0
  int32_t use_partial_input;           // 1: run before the input window is full; default 0
};

// A network: native layers (model type 0) or an embedded TensorFlow Lite model
// (model type 2) described at its boundary by two layers.
struct NeuralNetConfig {
  int32_t num_layers;             // entries in `layers` (required)
  LayerConfig* layers;            // num_layers records from the arena (required)
  uint8_t weight_type;            // read and kept (required)
  uint8_t bias_type;              // read and kept (required)
  int32_t flags;                  // read and kept (required)
  uint8_t model_type;             // 0 native, 1 QAX (refused), 2 TensorFlow Lite; default 0
  int32_t external_model_size;    // bytes of `external_model`; default 0
  const uint8_t* external_model;  // TensorFlow Lite flatbuffer, in place; default none
  float model_output_scale;       // TensorFlow Lite outputs are multiplied by it; default 1.0
  int32_t output_function;        // 0 float softmax, 1 fixed softmax, 2 scaled int8,
                                  // 3 fixed sigmoid, 4 low 16 bits; default 0
};

}  // namespace voxlet

#endif  // VOXLET_NN_CONFIG_H_
