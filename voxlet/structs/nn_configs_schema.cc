// Schema tables of the network configuration records.
#include "voxlet/structs/nn_configs.h"
#include "voxlet/structs/schema_registry.h"

namespace voxlet {

namespace {

constexpr FieldSchema kTwoDPatchFields[] = {
    VOXLET_SCALAR(TwoDPatchConfig, 1, patch_rows, kUInt8, 0),
    VOXLET_SCALAR(TwoDPatchConfig, 2, patch_cols, kUInt8, 0),
    VOXLET_SCALAR(TwoDPatchConfig, 3, stride_rows, kUInt8, 0),
    VOXLET_SCALAR(TwoDPatchConfig, 4, stride_cols, kUInt8, 0),
    VOXLET_SCALAR(TwoDPatchConfig, 5, patch_node_depth, kInt16, 0),
    VOXLET_SCALAR(TwoDPatchConfig, 6, input_rows, kInt16, 0),
    VOXLET_SCALAR(TwoDPatchConfig, 7, padding_type, kUInt8, 0),
};

// The required fields are looked for in this order, which is also the order of
// the dependencies: each array follows its element count and element size.
// Weights and biases are 16-byte aligned in the buffer and padded to a whole
// number of 8 elements.
constexpr FieldSchema kLayerFields[] = {
    VOXLET_SCALAR_REQ(LayerConfig, 254, weights_size, kInt32),
    VOXLET_SCALAR_REQ(LayerConfig, 7, bytes_per_weight, kInt8),
    VOXLET_INPLACE_SIZED(LayerConfig, 1, weights, 254, 7, 16, 8, kRequired),
    VOXLET_SCALAR_REQ(LayerConfig, 253, biases_size, kInt32),
    VOXLET_SCALAR_REQ(LayerConfig, 8, bytes_per_bias, kInt8),
    VOXLET_INPLACE_SIZED(LayerConfig, 2, biases, 253, 8, 16, 8, kRequired),
    VOXLET_SCALAR_REQ(LayerConfig, 3, output_scale, kInt32),
    VOXLET_SCALAR_REQ(LayerConfig, 4, input_dimension, kInt32),
    VOXLET_SCALAR_REQ(LayerConfig, 5, output_dimension, kInt32),
    VOXLET_SCALAR_REQ(LayerConfig, 6, weights_stride, kInt32),
    VOXLET_SCALAR(LayerConfig, 9, activation_type, kUInt8, 0),
    VOXLET_SCALAR(LayerConfig, 10, patch_dimension_DEPRECATED, kUInt8, 0),
    VOXLET_SCALAR(LayerConfig, 11, patch_size_NOT_USED, kInt16, 0),
    VOXLET_SCALAR(LayerConfig, 12, num_patches_NOT_USED, kInt16, 0),
    VOXLET_SCALAR(LayerConfig, 13, patch_node_depth_NOT_USED, kInt16, 0),
    VOXLET_SCALAR(LayerConfig, 14, filter_type, kUInt8, 0),
    VOXLET_NESTED(LayerConfig, 15, patch_info, kOptional),
    VOXLET_SCALAR(LayerConfig, 16, delay_before_output, kInt16, 0),
    VOXLET_SCALAR(LayerConfig, 17, use_partial_input, kInt32, 0),
};

// The embedded TensorFlow Lite model's byte count (248) precedes the model (7).
constexpr FieldSchema kNeuralNetFields[] = {
    VOXLET_SCALAR_REQ(NeuralNetConfig, 1, num_layers, kInt32),
    VOXLET_STRUCT_ARRAY(NeuralNetConfig, 2, layers, 1, kRequired),
    VOXLET_SCALAR_REQ(NeuralNetConfig, 3, weight_type, kUInt8),
    VOXLET_SCALAR_REQ(NeuralNetConfig, 4, bias_type, kUInt8),
    VOXLET_SCALAR_REQ(NeuralNetConfig, 5, flags, kInt32),
    VOXLET_SCALAR(NeuralNetConfig, 6, model_type, kUInt8, 0),
    VOXLET_SCALAR(NeuralNetConfig, 248, external_model_size, kInt32, 0),
    VOXLET_INPLACE(NeuralNetConfig, 7, external_model, kBytes, 248, 16, 0, kOptional),
    VOXLET_SCALAR(NeuralNetConfig, 8, model_output_scale, kFloat32, 1.0),
    VOXLET_SCALAR(NeuralNetConfig, 9, output_function, kInt32, 0),
};

}  // namespace

VOXLET_DEFINE_SCHEMA(TwoDPatchConfig, kNoHeader, kTwoDPatchFields);
VOXLET_DEFINE_SCHEMA(LayerConfig, kNoHeader, kLayerFields);
VOXLET_DEFINE_SCHEMA(NeuralNetConfig, schema_magic(kNeuralNetConfigMagic), kNeuralNetFields);

SchemaList nn_config_schemas() {
  static const StructSchema* const kAll[] = {
      &kNeuralNetConfigSchema,
      &kLayerConfigSchema,
      &kTwoDPatchConfigSchema,
  };
  return {kAll, sizeof kAll / sizeof kAll[0]};
}

}  // namespace voxlet
