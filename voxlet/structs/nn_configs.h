// Schemas of the network configuration records (voxlet/nn/config.h). The
// tables are in nn_configs_schema.cc.
#ifndef VOXLET_STRUCTS_NN_CONFIGS_H_
#define VOXLET_STRUCTS_NN_CONFIGS_H_

#include "voxlet/nn/config.h"
#include "voxlet/structs/schema.h"

namespace voxlet {

VOXLET_DECLARE_SCHEMA(TwoDPatchConfig)
VOXLET_DECLARE_SCHEMA(LayerConfig)
VOXLET_DECLARE_SCHEMA(NeuralNetConfig)

// NeuralNetConfig's magic number.
constexpr int16_t kNeuralNetConfigMagic = 128;

}  // namespace voxlet

#endif  // VOXLET_STRUCTS_NN_CONFIGS_H_
